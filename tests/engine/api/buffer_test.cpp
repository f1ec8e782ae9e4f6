/*
 * Checks the buffer API against live GL state: each test creates buffers or takes ranges from the
 * frame pools, then reads size, immutability, storage flags, labels and contents back through
 * named-buffer queries. Pool ranges start at multiples of 256 bytes, a request that would overrun
 * the buffer is refused and logged, and advancing the frame moves to the next of three buffers.
 * Deferred buffers hold only a CPU copy until their first upload. The fixture's helpers all read
 * through buffer->glName, so they need a buffer that has a GL store.
 */
#include "engine/api/buffer.h"

#include "gfx_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

class BufferTest : public GfxTest {
protected:
    // The value starts at 0, so a query that GL rejects reads back as 0 rather than as garbage.
    static GLint64 parameter(const Buffer* buffer, GLenum name)
    {
        GLint64 value = 0;
        glGetNamedBufferParameteri64v(buffer->glName, name, &value);
        return value;
    }
    // Reads size bytes at offset from the GL store; the caller keeps the range inside the store.
    static std::vector<uint8_t> contents(const Buffer* buffer, uint32_t offset, uint32_t size)
    {
        std::vector<uint8_t> bytes(size);
        glGetNamedBufferSubData(buffer->glName, offset, size, bytes.data());
        return bytes;
    }
    // The zeroed 128-byte array holds the label plus its terminator, so an unlabelled buffer reads
    // back as the empty string.
    static std::string label(const Buffer* buffer)
    {
        char text[128] = {};
        glGetObjectLabel(GL_BUFFER, buffer->glName, sizeof text, nullptr, text);
        return text;
    }
};

}  // namespace

TEST_F(BufferTest, StoresAreRoundedTo32BytesAndStartAsZeros)
{
    // One row for each creator: whether it keeps a CPU copy, the dynamic flag it sets and whether
    // its GL storage is immutable.
    struct Case {
        const char* kind;
        Buffer* (*create)(std::string_view, uint64_t);
        bool cpuCopy;
        uint8_t dynamic;
        bool immutable;
    };
    const Case cases[] = {
        {"bufCreate", bufCreate, true, 1, false},
        {"bufCreateZeroed", bufCreateZeroed, false, 1, false},
        {"bufCreateStorage", bufCreateStorage, false, 0, true},
    };
    for (const Case& c : cases) {
        for (uint64_t size : {uint64_t(100), uint64_t(32), uint64_t(1)}) {
            SCOPED_TRACE(testing::Message() << c.kind << " " << size);
            Buffer* buffer = c.create("params", size);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(buffer->size, size);
            // The GL store is rounded up to a multiple of 32 while buffer->size keeps the request:
            // 100 gives (100 + 31) / 32 * 32 = 128, and both 32 and 1 give 32.
            EXPECT_EQ(parameter(buffer, GL_BUFFER_SIZE), GLint64((size + 31) / 32 * 32));
            EXPECT_EQ(buffer->dynamic, c.dynamic);
            EXPECT_EQ(parameter(buffer, GL_BUFFER_IMMUTABLE_STORAGE) != 0, c.immutable);
            EXPECT_EQ(label(buffer), "params");
            ASSERT_EQ(buffer->cpu != nullptr, c.cpuCopy);
            if (buffer->cpu) {
                EXPECT_EQ(std::vector<uint8_t>(buffer->cpu, buffer->cpu + size), std::vector<uint8_t>(size, 0));
            }
            if (!c.immutable) {
                EXPECT_EQ(contents(buffer, 0, uint32_t(size)), std::vector<uint8_t>(size, 0));
            }
            bufDestroy(buffer);
        }
    }
    // Destroying a null buffer must return without failing.
    bufDestroy(nullptr);
}

TEST_F(BufferTest, PendingGLErrorsAroundCreationAreReportedWithTheOperation)
{
    LogCapture log;
    Buffer* buffer = nullptr;
    {
        // The pending error is GL_INVALID_ENUM (0x500) from the glEnable below; bufCreate's error
        // check must log it once, naming the operation.
        LeaveGLErrorsPending pending;
        glEnable(GLenum(0x7FFF));
        buffer = bufCreate("", 16);
    }
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    const std::string& line = log.lines()[0];
    EXPECT_NE(line.find("[_checkGlError : "), std::string::npos) << line;
    EXPECT_NE(line.find("buffer.cpp : "), std::string::npos) << line;
    // The expected text holds a real newline followed by a literal backslash-n.
    EXPECT_NE(line.find(" after bo create vbo...\n() glError (0x500)\\n\""), std::string::npos) << line;
    // An empty name leaves the buffer unlabelled.
    EXPECT_EQ(label(buffer), "");
    bufDestroy(buffer);
}

TEST_F(BufferTest, PoolsHoldThreeLabelledBuffersOfTheirKind)
{
    struct Case {
        const GpuPool* pool;
        const char* name;
        GLint64 size;
        GLint64 flags;
        bool immutable;
        uint8_t dynamic;
    };
    // The expected store size of each pool; storage flags are compared only for pools with
    // immutable storage.
    const Case cases[] = {
        {&constBufferPool, "ConstBuffer", 2000000, 0, false, 1},
        {&genericStoragePool, "GenericStorageBuffer", 8000000, 0x0100 /* GL_DYNAMIC_STORAGE_BIT */, true, 0},
        {&indirectCommandPool, "IndirectCommandBuffer", 1000000, 0, true, 0},
    };
    for (const Case& c : cases) {
        // Each pool has three buffers, one per frame in flight, labelled with the pool's name and
        // the buffer's index.
        for (int i = 0; i < 3; ++i) {
            const Buffer* buffer = c.pool->buffers[i];
            SCOPED_TRACE(testing::Message() << c.name << " " << i);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(label(buffer), std::string(c.name) + " " + std::to_string(i));
            EXPECT_EQ(parameter(buffer, GL_BUFFER_SIZE), c.size);
            EXPECT_EQ(parameter(buffer, GL_BUFFER_IMMUTABLE_STORAGE) != 0, c.immutable);
            if (c.immutable) {
                EXPECT_EQ(parameter(buffer, GL_BUFFER_STORAGE_FLAGS), c.flags);
            }
            EXPECT_EQ(buffer->dynamic, c.dynamic);
        }
    }
}

TEST_F(BufferTest, ConstantAllocationsAreAlignedAndRotateOverThreeFrames)
{
    const std::vector<uint8_t> small(16, 0xAB);
    const std::vector<uint8_t> large(300, 0xCD);
    // Allocations start at multiples of 256: 16 bytes land at 0, and 300 bytes land at 256 and
    // take 512, which leaves the pool offset at 768.
    BufferRange first = constBufferAlloc(small.data(), 16);
    BufferRange second = constBufferAlloc(large.data(), 300);
    ASSERT_NE(first.buffer, nullptr);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(first.size, 16u);
    EXPECT_EQ(second.buffer, first.buffer);
    EXPECT_EQ(second.offset, 256u);
    EXPECT_EQ(second.size, 300u);
    EXPECT_EQ(constBufferPool.offset, 256u + 512u);
    EXPECT_EQ(contents(first.buffer, 0, 16), small);
    EXPECT_EQ(contents(first.buffer, 256, 300), large);

    std::vector<Buffer*> frames{first.buffer};
    // Each advance moves to the next buffer and resets the offset to 0, so after three advances
    // frame 3 is back on frame 0's buffer.
    for (int frame = 1; frame <= 3; ++frame) {
        gpuPoolsAdvanceFrame();
        BufferRange range = constBufferAlloc(small.data(), 16);
        EXPECT_EQ(range.offset, 0u) << frame;
        frames.push_back(range.buffer);
    }
    EXPECT_NE(frames[1], frames[0]);
    EXPECT_NE(frames[2], frames[1]);
    EXPECT_NE(frames[2], frames[0]);
    EXPECT_EQ(frames[3], frames[0]);

    // Indirect ranges follow the same rule without copying anything.
    BufferRange indirect = gpuPoolAlloc(indirectCommandPool, 12);
    BufferRange next = gpuPoolAlloc(indirectCommandPool, 16);
    // frameIndex selects the buffer that the current frame allocates from.
    EXPECT_EQ(indirect.buffer, indirectCommandPool.buffers[indirectCommandPool.frameIndex]);
    EXPECT_EQ(indirect.offset, 0u);
    EXPECT_EQ(next.offset, 256u);
}

TEST_F(BufferTest, AnAllocationThatDoesNotFitIsRefusedAndNothingIsWritten)
{
    // 2000000 - 1000 = 1999000 bytes rounds up to 7809 x 256 = 1999104, which leaves 896 bytes
    // free.
    std::vector<uint8_t> bytes(kConstBufferSize, 0x11);
    BufferRange almostAll = constBufferAlloc(bytes.data(), uint32_t(kConstBufferSize - 1000));
    ASSERT_NE(almostAll.buffer, nullptr);
    uint64_t offset = constBufferPool.offset;
    EXPECT_EQ(offset, 1999104u);

    LogCapture log;
    const std::vector<uint8_t> tail(1000, 0x77);
    // 1999104 + 1000 would pass the 2000000-byte end, so the request gets a null range, the offset
    // stays put, one line is logged and the free bytes stay zero.
    BufferRange refused = constBufferAlloc(tail.data(), 1000);
    EXPECT_EQ(refused.buffer, nullptr);
    EXPECT_EQ(refused.size, 0u);
    EXPECT_EQ(constBufferPool.offset, offset);
    EXPECT_EQ(log.count("\"ConstBuffer pool full: 1000 bytes requested at offset 1999104 of 2000000\""), 1)
        << log.dump();
    EXPECT_EQ(contents(almostAll.buffer, uint32_t(offset), 896), std::vector<uint8_t>(896, 0));

    // What still fits is taken, up to the last byte.
    BufferRange last = constBufferAlloc(tail.data(), 896);
    ASSERT_NE(last.buffer, nullptr);
    EXPECT_EQ(last.offset, 1999104u);
    EXPECT_EQ(contents(last.buffer, last.offset, 896), std::vector<uint8_t>(896, 0x77));

    log.clear();
    // A request one byte larger than the whole indirect buffer is refused in the same way.
    EXPECT_EQ(gpuPoolAlloc(indirectCommandPool, uint32_t(kIndirectCommandBufferSize) + 1).buffer, nullptr);
    EXPECT_EQ(log.count("IndirectCommandBuffer pool full: 1000001 bytes requested"), 1) << log.dump();
}

TEST_F(BufferTest, DeferredBuffersGetTheirStoreAtTheFirstUpload)
{
    // A deferred buffer has a zeroed CPU copy, no GL name yet, and starts dirty.
    Buffer* buffer = bufCreateDeferred(40);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->glName, 0u);
    EXPECT_EQ(buffer->dirty, 1);
    EXPECT_EQ(std::vector<uint8_t>(buffer->cpu, buffer->cpu + 40), std::vector<uint8_t>(40, 0));
    buffer->cpu[39] = 0x5A;
    // The first upload creates the GL store, with 40 bytes rounded up to 64, and copies the CPU
    // bytes into it, including the changed last byte.
    bufUpload(buffer);
    ASSERT_NE(buffer->glName, 0u);
    EXPECT_EQ(parameter(buffer, GL_BUFFER_SIZE), 64);
    EXPECT_EQ(contents(buffer, 0, 40), std::vector<uint8_t>(buffer->cpu, buffer->cpu + 40));
    // The uploader decides when the copy is clean.
    EXPECT_EQ(buffer->dirty, 1);
    bufDestroy(buffer);

    // Never uploaded: freed without touching GL.
    LogCapture log;
    bufDestroy(bufCreateDeferred(8));
    EXPECT_EQ(log.lines().size(), 0u) << log.dump();
    // Buffers created directly also start dirty.
    Buffer* created = bufCreate("", 4);
    EXPECT_EQ(created->dirty, 1);
    bufDestroy(created);
}
