/*
 * Runs the indirect-command builder programs on a GL context and reads their output buffers back
 * to check the commands they write. The fixture makes sure the three builder programs exist and
 * linked, and destroys every buffer made through words() at teardown. readBack copies a whole
 * buffer to the CPU as 32-bit words. Destinations are prefilled with kUntouched, so any word a
 * builder should not write shows up as changed.
 */
#include "renderer/indirect_draw.h"

#include "engine/api/gfx_fixture.h"
#include "renderer/instance_buffers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/bundled_assets.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <vector>

using namespace gl;

namespace {

class IndirectDrawTest : public GfxTest {
protected:
    void SetUp() override
    {
        GfxTest::SetUp();
        // Must come after GfxTest::SetUp creates the context. A repeat call keeps the same
        // programs, as SecondInitialisationBuildsNothing checks.
        indirectBuildersInit();
        const IndirectBuilderPrograms& programs = indirectBuilderPrograms();
        for (const ShaderProgram* program : {programs.drawElements, programs.drawArrays, programs.dispatch}) {
            ASSERT_NE(program, nullptr);
            ASSERT_EQ(program->error, 0);
        }
    }
    void TearDown() override
    {
        for (GFXAPI::Buffer* buffer : m_buffers)
            GFXAPI::bufDestroy(buffer);
        GfxTest::TearDown();
    }

    // A buffer holding the words, uploaded.
    GFXAPI::Buffer* words(std::vector<uint32_t> values)
    {
        // The size is four bytes per word. The CPU copy is filled before bufUpload sends it, and
        // the buffer is recorded so TearDown frees it.
        GFXAPI::Buffer* buffer = GFXAPI::bufCreate("words", values.size() * 4);
        std::memcpy(buffer->cpu, values.data(), values.size() * 4);
        GFXAPI::bufUpload(buffer);
        m_buffers.push_back(buffer);
        return buffer;
    }
    static std::vector<uint32_t> readBack(const GFXAPI::Buffer* buffer)
    {
        // Reads the whole buffer, including words outside any range bound for a builder, so the
        // tests can check those stayed unwritten.
        std::vector<uint32_t> values(buffer->size / 4);
        glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(buffer->size), values.data());
        return values;
    }

    ScopedAssetsBase assets{bundledAssetsCopy()};
    // Inline instance block whose last word, 1, is the instance count the builders put into
    // commands. InstanceCountComesFromTheInstanceBlock gets 37 from a block whose first word is
    // 40, so only the last word counts.
    const int32_t singleInstance[4] = {1, 3, 0, 1};
    // Binds those 16 bytes as inline CPU data at offset 0 instead of a GPU buffer.
    const GFXAPI::BufferBinding single{GFXAPI::BUFFER_BINDING_CPU_DATA, singleInstance, 16, 0};

private:
    std::vector<GFXAPI::Buffer*> m_buffers;
};

// Fill word for destinations: a word still equal to it after a build was not written.
constexpr uint32_t kUntouched = 0xDEADBEEFu;

}  // namespace

TEST_F(IndirectDrawTest, DrawElementsCommandsCountThreeIndicesPerTriangle)
{
    // An information block: vertex count, slot count, mask, reserved, then
    // the triangle count of each slot.
    GFXAPI::Buffer* info = words({24, 3, 1, 0, 12, 0, 7});
    // Three commands at a pool-aligned offset of a buffer holding other data.
    GFXAPI::Buffer* destination = words(std::vector<uint32_t>(64 + 15, kUntouched));
    // A 60-byte range, three five-word commands, starting at byte 256, which is word 64. The first
    // 64 words must stay kUntouched, and the range is exactly the last 15 words.
    const GFXAPI::BufferBinding range{GFXAPI::BUFFER_BINDING_RANGE, destination, 60, 256};
    // Slot s writes command s and takes its triangle count from info word 4 + s: 12 triangles give
    // 36 indices, 0 gives 0, 7 gives 21.
    for (uint32_t slot = 0; slot < 3; ++slot)
        indirectBuildDrawElements(range, slot, single, info, 4 + slot);

    const std::vector<uint32_t> result = readBack(destination);
    EXPECT_EQ(std::vector<uint32_t>(result.begin(), result.begin() + 64), std::vector<uint32_t>(64, kUntouched));
    // Each command is five words: the index count (triangles times three), the instance count from
    // single, then three zero words.
    const std::vector<uint32_t> expected = {36, 1, 0, 0, 0, 0, 1, 0, 0, 0, 21, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint32_t>(result.begin() + 64, result.end()), expected);

    // Any other word: command 1 from slot 2's count.
    indirectBuildDrawElements(range, 1, single, info, 6);
    // Word 5 of the range is the first word of command 1, now slot 2's 7 triangles times three.
    EXPECT_EQ(readBack(destination)[64 + 5], 21u);
}

// With the draw-elements program failed, the range keeps what it held (the
// renderer draws from that) and the builder says nothing.
TEST_F(IndirectDrawTest, AFailedDrawElementsProgramWritesNothingAndSaysNothing)
{
    GFXAPI::Buffer* info = words({24, 1, 1, 0, 12});
    GFXAPI::Buffer* destination = words(std::vector<uint32_t>(5, kUntouched));
    const GFXAPI::BufferBinding range{GFXAPI::BUFFER_BINDING_RANGE, destination, 20, 0};
    ShaderProgram* program = indirectBuilderPrograms().drawElements;
    // Setting the error makes the builder skip the program. It is reset at once so later calls see
    // a working program again.
    program->error = 1;
    // Captures the log during the call so the test can check nothing was written to it.
    LogCapture log;
    indirectBuildDrawElements(range, 0, single, info, 0);
    program->error = 0;
    EXPECT_EQ(readBack(destination), std::vector<uint32_t>(5, kUntouched));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(IndirectDrawTest, InstanceCountComesFromTheInstanceBlock)
{
    // One slot holding one triangle, so the index count is 3.
    GFXAPI::Buffer* info = words({3, 1, 1, 0, 1});
    GFXAPI::Buffer* destination = words(std::vector<uint32_t>(5, kUntouched));
    InstanceBuffers* set = instanceBuffersCreate(40);
    // Writes 37 into the last word of the set's block, the word the command's instance count comes
    // from.
    instanceBuffersUploadParams(set, 37);
    indirectBuildDrawElements(GFXAPI::bindingFromBuffer(destination), 0, set->paramsBinding, info, 4);
    EXPECT_EQ(readBack(destination), (std::vector<uint32_t>{3, 37, 0, 0, 0}));

    // The default set's inline block: one instance.
    indirectBuildDrawElements(GFXAPI::bindingFromBuffer(destination), 0, instanceBuffersDefault()->paramsBinding,
                              info, 4);
    EXPECT_EQ(readBack(destination), (std::vector<uint32_t>{3, 1, 0, 0, 0}));
    instanceBuffersDestroy(set);
}

TEST_F(IndirectDrawTest, DrawArraysCountsWordZero)
{
    // Draw-arrays copies word 0 as the vertex count. The 9s show that the other info words do not
    // reach the command.
    GFXAPI::Buffer* info = words({1234, 9, 9, 9});
    GFXAPI::Buffer* destination = words(std::vector<uint32_t>(4, kUntouched));
    const int32_t fiveInstances[4] = {5, 3, 0, 5};
    indirectBuildDrawArrays(GFXAPI::bindingFromBuffer(destination),
                            {GFXAPI::BUFFER_BINDING_CPU_DATA, fiveInstances, 16, 0}, info);
    // Four words: vertex count, instance count 5, then two zeros.
    EXPECT_EQ(readBack(destination), (std::vector<uint32_t>{1234, 5, 0, 0}));
}

TEST_F(IndirectDrawTest, DispatchCoversTheCountInGroupsOf64)
{
    struct Case {
        uint32_t count;
        uint32_t groups;
    };
    // Groups are the count divided by 64, rounded up: 65 gives 2, 6400 gives 100, and 0 gives 0
    // while y and z stay 1.
    const Case cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {100, 2}, {128, 2}, {6400, 100}};
    GFXAPI::Buffer* destination = words(std::vector<uint32_t>(3, kUntouched));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The count sits at word 5, the index passed to the builder. A fresh source per case is
        // freed at teardown.
        GFXAPI::Buffer* source = words({0, 0, 0, 0, 0, c.count});
        indirectBuildDispatch(GFXAPI::bindingFromBuffer(destination), single, source, 5);
        EXPECT_EQ(readBack(destination), (std::vector<uint32_t>{c.groups, 1, 1}));
    }
}

// Past the 65,535 groups every driver allows in x, the groups go on in y:
// 100,000 vertices of 100 instances need 156,250 groups.
TEST_F(IndirectDrawTest, DispatchPastTheLimitInXSpreadsOverY)
{
    struct Case {
        uint32_t count;
        int32_t instances;
    };
    // 65535 × 64 exactly fills one row in x, and one more needs a second row. 0xFFFFFFFF needs
    // 67,108,864 groups, which is at least 1025 rows.
    const Case cases[] = {{100000, 100}, {65535u * 64u, 1}, {65535u * 64u + 1u, 1}, {0xFFFFFFFFu, 1}};
    GFXAPI::Buffer* destination = words(std::vector<uint32_t>(3, kUntouched));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int32_t instanceBlock[4] = {c.instances, 3, 0, c.instances};
        GFXAPI::Buffer* source = words({c.count});
        indirectBuildDispatch(GFXAPI::bindingFromBuffer(destination),
                              {GFXAPI::BUFFER_BINDING_CPU_DATA, instanceBlock, 16, 0}, source, 0);
        const std::vector<uint32_t> command = readBack(destination);
        // Worked in 64 bits so that the product and the + 63 cannot wrap for a count of
        // 0xFFFFFFFF.
        const uint64_t threads = uint64_t(c.count) * uint64_t(c.instances);
        const uint64_t groups = (threads + 63) / 64;
        EXPECT_LE(command[0], 65535u);
        EXPECT_LE(command[1], 65535u);
        EXPECT_EQ(command[2], 1u);
        // Enough groups, and no whole row of groups more than needed.
        EXPECT_GE(uint64_t(command[0]) * command[1], groups);
        EXPECT_LT(uint64_t(command[0]) * (command[1] - 1), groups);
    }
}

TEST_F(IndirectDrawTest, SecondInitialisationBuildsNothing)
{
    const IndirectBuilderPrograms before = indirectBuilderPrograms();
    // A second call while the programs exist; each pointer is compared with the copy taken before
    // it.
    indirectBuildersInit();
    EXPECT_EQ(indirectBuilderPrograms().drawElements, before.drawElements);
    EXPECT_EQ(indirectBuilderPrograms().drawArrays, before.drawArrays);
    EXPECT_EQ(indirectBuilderPrograms().dispatch, before.dispatch);
}
