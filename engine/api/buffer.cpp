/*
 * Creates and destroys GL buffer objects, and runs three pools that each hold one buffer per frame
 * in flight. Every GL store is allocated at the requested size rounded up to 32 bytes and
 * registered with the GPU memory tracker. The creation variants differ in whether they keep a
 * zeroed CPU copy, whether the store is mutable, and whether GL is called at creation at all.
 * gpuPoolsAdvanceFrame moves each pool to its next buffer and resets its offset. gpuPoolAlloc then
 * hands out 256-aligned ranges one after another from the current buffer.
 */
#include "engine/api/buffer.h"

#include "engine/api/gl_debug.h"
#include "engine/api/gpu_memory.h"
#include "engine/log.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <cstdlib>
#include <new>
#include <vector>

using namespace gl;

namespace GFXAPI {

// The braced values are, in order: buffers, frameIndex, frameCount, offset and name.
GpuPool constBufferPool{{}, 0, kGpuPoolFrames, 0, "ConstBuffer"};
GpuPool genericStoragePool{{}, 0, kGpuPoolFrames, 0, "GenericStorageBuffer"};
GpuPool indirectCommandPool{{}, 0, kGpuPoolFrames, 0, "IndirectCommandBuffer"};

namespace {

// Operation texts end with a line break and the message with a literal
// backslash-n: log readers match the line as it always was.
void reportBufferErrors(const char* file, int line, const char* operation)
{
    // The loop logs every pending error until glGetError returns GL_NO_ERROR.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        LOG_INFO_AT("_checkGlError", "(%s : %d) after %s() glError (0x%x)\\n", file, line, operation,
                    unsigned(error));
}
#define REPORT_BUFFER_ERRORS(operation) reportBufferErrors(__FILE__, __LINE__, operation)

Buffer* newBuffer(std::string_view name, uint64_t size)
{
    // Nothrow new makes an allocation failure return null instead of throwing.
    Buffer* buffer = new (std::nothrow) Buffer;
    if (!buffer)
        return nullptr;
    buffer->size = size;
    glCreateBuffers(1, &buffer->glName);
    if (!name.empty())
        glLabelObject(GL_BUFFER, buffer->glName, name);
    return buffer;
}

void clearToZero(const Buffer& buffer)
{
    // A size of 0 rounds to a store of 0 bytes, so there is nothing to clear. The 16-byte zero
    // pattern divides evenly into any 32-byte-rounded store.
    if (bufStoreSize(buffer.size) == 0)
        return;
    const GLuint zero[4] = {};
    glClearNamedBufferData(buffer.glName, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, zero);
}

Buffer* createImmutable(std::string_view name, uint64_t size, BufferStorageMask flags)
{
    Buffer* buffer = newBuffer(name, size);
    if (!buffer)
        return nullptr;
    // GL_DYNAMIC_STORAGE_BIT allows later CPU updates of the store; GL_NONE_BIT leaves it writable
    // only by the GPU.
    glNamedBufferStorage(buffer->glName, GLsizeiptr(bufStoreSize(size)), nullptr, flags);
    gpuMemoryAddBuffer(buffer->glName, bufStoreSize(size));
    buffer->dynamic = 0;
    return buffer;
}

void createPool(GpuPool& pool, uint64_t size, int kind)
{
    // A second creation serves a new context: the earlier buffers belong to
    // the old one, where their names mean nothing to this context's calls, so
    // they are kept as they are rather than deleted here.
    static auto& earlier = *new std::vector<Buffer*>();
    // Buffers from an earlier creation are only recorded here and are never destroyed.
    for (Buffer* buffer : pool.buffers)
        if (buffer)
            earlier.push_back(buffer);
    for (int i = 0; i < kGpuPoolFrames; ++i) {
        std::string name = fmt::format("{0} {1}", pool.name, i);
        // Kind 0 (constants) gets a mutable zeroed store, kind 1 (generic storage) an immutable
        // store with dynamic storage, and any other kind an immutable GPU-only store.
        if (kind == 0)
            pool.buffers[i] = bufCreateZeroed(name, size);
        else if (kind == 1)
            pool.buffers[i] = createImmutable(name, size, GL_DYNAMIC_STORAGE_BIT);
        else
            pool.buffers[i] = createImmutable(name, size, GL_NONE_BIT);
    }
    pool.frameIndex = 0;
    pool.frameCount = kGpuPoolFrames;
    pool.offset = 0;
}

}  // namespace

uint64_t bufStoreSize(uint64_t size)
{
    // Rounds up to a multiple of 32: 0 gives 0, 1 gives 32, 32 gives 32 and 33 gives 64.
    return (size + 31) & ~uint64_t(31);
}

Buffer* bufCreate(std::string_view name, uint64_t size)
{
    // Errors left over from earlier calls are drained and logged under this label before the
    // buffer is made.
    REPORT_BUFFER_ERRORS("bo create vbo...\n");
    Buffer* buffer = newBuffer(name, size);
    if (!buffer)
        return nullptr;
    // A size of 0 still allocates one byte, so the CPU copy has a pointer.
    buffer->cpu = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    glNamedBufferData(buffer->glName, GLsizeiptr(bufStoreSize(size)), nullptr, GL_DYNAMIC_DRAW);
    gpuMemoryAddBuffer(buffer->glName, bufStoreSize(size));
    // glNamedBufferData with null data leaves the contents undefined; the clear makes them zero.
    clearToZero(*buffer);
    buffer->dynamic = 1;
    buffer->dirty = 1;
    REPORT_BUFFER_ERRORS("bo create vbo...done\n");
    return buffer;
}

Buffer* bufCreateDeferred(uint64_t size)
{
    Buffer* buffer = new (std::nothrow) Buffer;
    if (!buffer)
        return nullptr;
    buffer->cpu = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!buffer->cpu) {
        delete buffer;
        return nullptr;
    }
    buffer->size = size;
    buffer->dynamic = 1;
    buffer->dirty = 1;
    return buffer;
}

void bufUpload(Buffer* buffer)
{
    if (!buffer || !buffer->cpu)
        return;
    // A deferred buffer gets its GL store, without a label, on its first upload.
    if (!buffer->glName) {
        glCreateBuffers(1, &buffer->glName);
        glNamedBufferData(buffer->glName, GLsizeiptr(bufStoreSize(buffer->size)), nullptr, GL_DYNAMIC_DRAW);
        gpuMemoryAddBuffer(buffer->glName, bufStoreSize(buffer->size));
        clearToZero(*buffer);
    }
    // Only `size` bytes are sent, not the rounded-up store.
    if (buffer->size > 0)
        glNamedBufferSubData(buffer->glName, 0, GLsizeiptr(buffer->size), buffer->cpu);
}

Buffer* bufCreateStorage(std::string_view name, uint64_t size)
{
    return createImmutable(name, size, GL_NONE_BIT);
}

Buffer* bufCreateZeroed(std::string_view name, uint64_t size)
{
    REPORT_BUFFER_ERRORS("bo create vbo...\n");
    Buffer* buffer = newBuffer(name, size);
    if (!buffer)
        return nullptr;
    glNamedBufferData(buffer->glName, GLsizeiptr(bufStoreSize(size)), nullptr, GL_DYNAMIC_DRAW);
    gpuMemoryAddBuffer(buffer->glName, bufStoreSize(size));
    clearToZero(*buffer);
    buffer->dynamic = 1;
    REPORT_BUFFER_ERRORS("bo create vbo...done\n");
    return buffer;
}

void bufDestroy(Buffer* buffer)
{
    if (!buffer)
        return;
    // A buffer that was never uploaded has glName 0, so it is freed without any GL call.
    if (!buffer->glName) {
        std::free(buffer->cpu);
        delete buffer;
        return;
    }
    REPORT_BUFFER_ERRORS("delete gpu buffers...\n");
    if (buffer->glName) {
        gpuMemoryRemoveBuffer(buffer->glName);
        glDeleteBuffers(1, &buffer->glName);
    }
    std::free(buffer->cpu);
    delete buffer;
    REPORT_BUFFER_ERRORS("delete gpu buffer...done\n");
}

// ---- Per-frame pools ----

void gpuPoolsCreate()
{
    createPool(constBufferPool, kConstBufferSize, 0);
    createPool(genericStoragePool, kGenericStorageBufferSize, 1);
    createPool(indirectCommandPool, kIndirectCommandBufferSize, 2);
}

void gpuPoolsAdvanceFrame()
{
    for (GpuPool* pool : {&constBufferPool, &genericStoragePool, &indirectCommandPool}) {
        // With three frames the index runs 0, 1, 2, 0, and so on.
        pool->frameIndex = (pool->frameIndex + 1) % kGpuPoolFrames;
        pool->offset = 0;
    }
}

BufferRange gpuPoolAlloc(GpuPool& pool, uint32_t size)
{
    Buffer* buffer = pool.buffers[pool.frameIndex % kGpuPoolFrames];
    uint64_t capacity = buffer ? buffer->size : 0;
    // The fit test uses the unrounded size against the requested buffer size. For example, with
    // 2000000 bytes a request of 200 at offset 1999872 reaches 2000072 and is refused.
    if (pool.offset + size > capacity) {
        LOG_ERROR("%s pool full: %u bytes requested at offset %llu of %llu", pool.name, size,
                  static_cast<unsigned long long>(pool.offset), static_cast<unsigned long long>(capacity));
        return {};
    }
    BufferRange range{buffer, uint32_t(pool.offset), size};
    // For example, 100 bytes at offset 0 give the range [0, 100), and the offset moves to 256. A
    // size of 0 leaves the offset unchanged.
    pool.offset += (uint64_t(size) + kGpuPoolAlignment - 1) / kGpuPoolAlignment * kGpuPoolAlignment;
    return range;
}

BufferRange constBufferAlloc(const void* data, uint32_t size)
{
    BufferRange range = gpuPoolAlloc(constBufferPool, size);
    // With null data or a size of 0, the range is still reserved but nothing is copied into it.
    if (range.buffer && data && size > 0)
        glNamedBufferSubData(range.buffer->glName, GLintptr(range.offset), GLsizeiptr(size), data);
    return range;
}

}  // namespace GFXAPI
