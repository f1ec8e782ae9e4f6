/*
 * Exercises instance buffer sets and the instance-modifier compute pass on a live GL context,
 * checking results by reading GPU buffers back. Each instance has a 12-float transform (48 bytes),
 * four half colours (8 bytes) and a hash (4 bytes). A four-word parameter block carries the count
 * set by instanceBuffersUploadParams in its last word. instanceModifiersInjectParams turns
 * modifier records into shader text and a buffer list. instanceModifiersInjectTransform then
 * compiles, or takes from its cache, a program for that text and runs it over the set's counted
 * instances.
 */
#include "renderer/instance_buffers.h"

#include "engine/api/gfx_fixture.h"
#include "engine/api/half_float.h"
#include "graph/component.h"
#include "renderer/modifier_injection.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/bundled_assets.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gl;

namespace {

template <class T>
std::vector<T> readBack(const GFXAPI::Buffer* buffer)
{
    // The element count is the byte size divided by sizeof(T), so only whole elements are read.
    std::vector<T> values(buffer->size / sizeof(T));
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(values.size() * sizeof(T)), values.data());
    return values;
}

std::vector<int32_t> paramsOf(const InstanceBuffers* set)
{
    return readBack<int32_t>(set->paramsBuffer);
}

}  // namespace

using InstanceBuffersGLTest = GfxTest;

TEST_F(InstanceBuffersGLTest, DefaultSetIsOneWhiteIdentityInstance)
{
    InstanceBuffers* set = instanceBuffersDefault();
    // A second call returns the same pointer, so the default set is shared rather than rebuilt.
    ASSERT_EQ(instanceBuffersDefault(), set);
    EXPECT_EQ(set->count, 1u);
    // One 3x4 transform stored row by row: identity rotation with a zero translation in the last
    // column.
    EXPECT_EQ(readBack<float>(set->transforms), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(readBack<uint16_t>(set->colors), (std::vector<uint16_t>{0x3C00, 0x3C00, 0x3C00, 0x3C00}));
    EXPECT_EQ(readBack<uint32_t>(set->hashes), std::vector<uint32_t>{0});

    // Its parameter block is inline data, {1, 0, 0, 1}.
    BufferBindings bindings;
    // A null set binds the default set: four bindings, with the parameter block as inline data.
    bufferBindingsAddInstances(bindings, nullptr);
    ASSERT_EQ(bindings.size(), 4u);
    const GFXAPI::BufferBinding& params = bindings.at("InstanceParamsBuffer");
    EXPECT_EQ(params.kind, GFXAPI::BUFFER_BINDING_CPU_DATA);
    ASSERT_EQ(params.size, 16u);
    int32_t words[4];
    std::memcpy(words, params.pointer, sizeof words);
    EXPECT_EQ(std::vector<int32_t>(words, words + 4), (std::vector<int32_t>{1, 0, 0, 1}));
    EXPECT_EQ(bindings.at("InstanceTransformBuffer").pointer, set->transforms);
    EXPECT_EQ(bindings.at("InstanceColorBuffer").pointer, set->colors);
    EXPECT_EQ(bindings.at("InstanceHashBuffer").size, 4u);
}

TEST_F(InstanceBuffersGLTest, ResizeGrowsWithHeadroomAndOnlyBeyondTheCapacity)
{
    InstanceBuffers* set = instanceBuffersCreate(100);
    EXPECT_EQ(set->capacity, 100u);
    // Per-instance strides: 48 bytes of transform, 8 of colour, 4 of hash.
    EXPECT_EQ(set->transforms->size, 100u * 48);
    EXPECT_EQ(set->colors->size, 100u * 8);
    EXPECT_EQ(set->hashes->size, 100u * 4);
    // A new set's block starts with the created count 100 and a last word of 0. The last word
    // changes only through an upload or a growing resize.
    EXPECT_EQ(paramsOf(set), (std::vector<int32_t>{100, 3, 0, 0}));

    // Within the capacity: the count only, nothing uploaded.
    set->transforms->cpu[0] = 7;
    GFXAPI::bufUpload(set->transforms);
    // Puts 60 into the last word. Resizes within the capacity upload nothing, so it must stay 60.
    instanceBuffersUploadParams(set, 60);
    for (uint32_t count : {100u, 50u}) {
        instanceBuffersResize(set, count);
        EXPECT_EQ(set->count, count);
        EXPECT_EQ(set->capacity, 100u);
        EXPECT_EQ(readBack<uint8_t>(set->transforms)[0], 7);
        EXPECT_EQ(paramsOf(set), (std::vector<int32_t>{100, 3, 0, 60}));
    }

    // Beyond it: 10 % headroom, fresh zeroed buffers, the block uploaded.
    instanceBuffersResize(set, 105);
    EXPECT_EQ(set->capacity, 115u);
    EXPECT_EQ(set->transforms->size, 115u * 48);
    EXPECT_EQ(readBack<uint8_t>(set->transforms)[0], 0);
    // Word 0 becomes the requested 105, not the capacity 115, and the last word drops back to 0.
    EXPECT_EQ(paramsOf(set), (std::vector<int32_t>{105, 3, 0, 0}));

    BufferBindings bindings;
    // A real set's bindings point at its GPU buffers and are sized for the full capacity.
    bufferBindingsAddInstances(bindings, set);
    EXPECT_EQ(bindings.size(), 4u);
    EXPECT_EQ(bindings.at("InstanceParamsBuffer").pointer, set->paramsBuffer);
    EXPECT_EQ(bindings.at("InstanceTransformBuffer").size, 115u * 48);
    instanceBuffersDestroy(set);
}

TEST_F(InstanceBuffersGLTest, EmptySetGrowsToOne)
{
    InstanceBuffers* set = instanceBuffersCreate(0);
    EXPECT_EQ(set->capacity, 0u);
    // Room for one instance all the same, so its blocks can be bound.
    EXPECT_EQ(set->transforms->size, 48u);
    // Growing from 0 to 1 gives 1 × 110 / 100 = 1, so there is no headroom.
    instanceBuffersResize(set, 1);
    EXPECT_EQ(set->capacity, 1u);
    EXPECT_EQ(paramsOf(set), (std::vector<int32_t>{1, 3, 0, 0}));
    instanceBuffersDestroy(set);
}

namespace {

// An instance modifier that moves each instance by its block's offset, and
// one without a block that paints it grey and hashes its index.
const char* const kOffsetDeclaration = "\nlayout(std140) uniform {Name}\n{\n\tvec4 {Name}_offset;\n};\n";
const char* const kOffsetApply = "\n\tinstance.transform[3].xyz += {Name}_offset.xyz;\n";
const char* const kPaintApply = "\n\tinstance.color = vec4(0.5);\n\tinstance.hash = id + 7u;\n";

// Gives the record the instance-modifier pin type under a fixed name. The chain builder fills
// {Name} with a name such as VM0 from the record's place in the list.
ModifierInjection instanceModifier(const char* apply, const char* declaration, GFXAPI::Buffer* block)
{
    ModifierInjection record("instancemodifier/test", apply, declaration, block);
    record.pinType = int32_t(PinType::InstanceModifier);
    return record;
}

class InstanceModifierGLTest : public InstanceBuffersGLTest {
protected:
    // Copies the bundled assets so the shader files the pass compiles can be loaded.
    ScopedAssetsBase assets{bundledAssetsCopy()};
};

}  // namespace

TEST_F(InstanceModifierGLTest, ChainRunsOverEveryInstance)
{
    InstanceBuffers* set = instanceBuffersCreate(100);
    // Every instance starts as identity, so after the pass the translation column holds the offset
    // alone.
    for (uint32_t i = 0; i < 100; ++i) {
        const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(set->transforms->cpu + size_t(i) * 48, identity, sizeof identity);
    }
    GFXAPI::bufUpload(set->transforms);
    GFXAPI::Buffer* offset = GFXAPI::bufCreate("offset", 16);
    const float move[4] = {1.0f, 2.0f, 3.0f, 0.0f};
    std::memcpy(offset->cpu, move, sizeof move);
    GFXAPI::bufUpload(offset);

    ModifierInjection moveBy = instanceModifier(kOffsetApply, kOffsetDeclaration, offset);
    ModifierInjection paint = instanceModifier(kPaintApply, "", nullptr);
    InstanceModifierChain chain;
    // Paint comes before moveBy here and after it in the next test. The two touch different
    // fields, so the order does not change these values.
    instanceModifiersInjectParams({&paint, &moveBy}, chain);
    // Builds or fetches the program and runs it at once, so the buffers are read back straight
    // after.
    ShaderProgram* program = instanceModifiersInjectTransform(set, chain, Timestep{});
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->error, 0);

    // 100 instances take two groups of 64: the last one is reached too.
    const std::vector<float> transforms = readBack<float>(set->transforms);
    const std::vector<uint16_t> colours = readBack<uint16_t>(set->colors);
    const std::vector<uint32_t> hashes = readBack<uint32_t>(set->hashes);
    for (size_t i : {size_t(0), size_t(63), size_t(64), size_t(99)}) {
        SCOPED_TRACE(i);
        const float* rows = &transforms[i * 12];
        // The offset (1, 2, 3) lands in words 3, 7 and 11, the translation of each row.
        EXPECT_EQ(std::vector<float>(rows, rows + 12), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3}));
        // Colours are halves; only the first and last channels are checked.
        EXPECT_EQ(colours[i * 4], floatToHalf(0.5f));
        EXPECT_EQ(colours[i * 4 + 3], floatToHalf(0.5f));
        // The hash is id + 7, so id is the instance index: instance 99 gets 106.
        EXPECT_EQ(hashes[i], uint32_t(i) + 7u);
    }

    // The same text is one program; another text is another.
    const size_t cached = instanceModifierProgramCacheSize();
    InstanceModifierChain same;
    instanceModifiersInjectParams({&paint, &moveBy}, same);
    // The same text returns the cached program without adding an entry.
    EXPECT_EQ(instanceModifierProgramGet(same), program);
    EXPECT_EQ(instanceModifierProgramCacheSize(), cached);
    InstanceModifierChain other;
    // Dropping paint changes the text, so a new program is built and the cache grows by one.
    instanceModifiersInjectParams({&moveBy}, other);
    EXPECT_NE(instanceModifierProgramGet(other), program);
    EXPECT_EQ(instanceModifierProgramCacheSize(), cached + 1);

    GFXAPI::bufDestroy(offset);
    instanceBuffersDestroy(set);
}

// The lanes of the last group past the count work on a copy of the last
// instance: it is moved once, its id is its own, and the room past the
// count (capacity 100, count 70) keeps what it held.
TEST_F(InstanceModifierGLTest, ChainStoresOnlyTheCountedInstancesOnce)
{
    InstanceBuffers* set = instanceBuffersCreate(100);
    for (uint32_t i = 0; i < 100; ++i) {
        // Each translation holds its own index, so an instance moved twice, or given a neighbour's
        // value, shows.
        const float rows[12] = {1, 0, 0, float(i), 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(set->transforms->cpu + size_t(i) * 48, rows, sizeof rows);
    }
    // Hashes are prefilled with 0xAB bytes; words past the count must keep them.
    std::memset(set->hashes->cpu, 0xAB, set->hashes->size);
    GFXAPI::bufUpload(set->transforms);
    GFXAPI::bufUpload(set->hashes);
    // 70 is within the capacity of 100, so only the count changes and the buffers keep their
    // contents.
    instanceBuffersResize(set, 70);
    GFXAPI::Buffer* offset = GFXAPI::bufCreate("offset", 16);
    const float move[4] = {0.5f, 0.0f, 0.0f, 0.0f};
    std::memcpy(offset->cpu, move, sizeof move);
    GFXAPI::bufUpload(offset);

    ModifierInjection moveBy = instanceModifier(kOffsetApply, kOffsetDeclaration, offset);
    ModifierInjection paint = instanceModifier(kPaintApply, "", nullptr);
    InstanceModifierChain chain;
    instanceModifiersInjectParams({&moveBy, &paint}, chain);
    ShaderProgram* program = instanceModifiersInjectTransform(set, chain, Timestep{});
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->error, 0);

    const std::vector<float> transforms = readBack<float>(set->transforms);
    const std::vector<uint32_t> hashes = readBack<uint32_t>(set->hashes);
    for (uint32_t i : {0u, 63u, 64u, 69u, 70u, 71u, 99u}) {
        SCOPED_TRACE(i);
        const bool counted = i < 70;
        // Counted instances gain 0.5 exactly once: 69 becomes 69.5, while 70 stays 70.
        EXPECT_EQ(transforms[size_t(i) * 12 + 3], float(i) + (counted ? 0.5f : 0.0f));
        EXPECT_EQ(hashes[i], counted ? i + 7u : 0xABABABABu);
    }

    GFXAPI::bufDestroy(offset);
    instanceBuffersDestroy(set);
}

// One group of 64 lanes per 64 instances or part of them; none for no instance.
TEST_F(InstanceModifierGLTest, ChainDispatchesAGroupPerSixtyFourInstances)
{
    InstanceBuffers* set = instanceBuffersCreate(100);
    ModifierInjection paint = instanceModifier(kPaintApply, "", nullptr);
    InstanceModifierChain chain;
    instanceModifiersInjectParams({&paint}, chain);
    GLuint query = 0;
    glGenQueries(1, &query);
    struct Case {
        uint32_t count;
        GLuint groups;
    };
    for (const Case& c : {Case{100, 2}, Case{64, 1}, Case{65, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.count);
        instanceBuffersResize(set, c.count);
        // The query counts compute invocations, lanes past the count included, so 100 instances
        // give 128.
        glBeginQuery(GL_COMPUTE_SHADER_INVOCATIONS_ARB, query);
        ShaderProgram* program = instanceModifiersInjectTransform(set, chain, Timestep{});
        glEndQuery(GL_COMPUTE_SHADER_INVOCATIONS_ARB);
        ASSERT_NE(program, nullptr);
        GLint local[3] = {};
        glGetProgramiv(GLuint(program->glProgram), GL_COMPUTE_WORK_GROUP_SIZE, local);
        // The local size must be 64 lanes for the invocation count to equal groups × 64.
        ASSERT_EQ(local[0] * local[1] * local[2], 64);
        GLuint invocations = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &invocations);
        EXPECT_EQ(invocations, c.groups * 64);
    }
    glDeleteQueries(1, &query);
    instanceBuffersDestroy(set);
}

TEST_F(InstanceModifierGLTest, ChainThatDoesNotBuildLeavesTheInstances)
{
    InstanceBuffers* set = instanceBuffersCreate(3);
    set->hashes->cpu[0] = 42;
    GFXAPI::bufUpload(set->hashes);
    // Refers to a name no declaration provides, so the program fails to link.
    ModifierInjection broken = instanceModifier("\n\tinstance.hash = no_such_name;\n", "", nullptr);
    InstanceModifierChain chain;
    instanceModifiersInjectParams({&broken}, chain);
    ShaderProgram* program = nullptr;
    {
        LogCapture log;
        program = instanceModifiersInjectTransform(set, chain, Timestep{});
        EXPECT_TRUE(log.contains("Could not link program cs:shaders/instance_modifiers/process_modifiers.comp"))
            << log.dump();
    }
    // Either there is no program or its error is set. The hash stays 42 because nothing ran.
    EXPECT_TRUE(!program || program->error != 0);
    EXPECT_EQ(readBack<uint32_t>(set->hashes)[0], 42u);

    // Cached as it is: not compiled again.
    const size_t cached = instanceModifierProgramCacheSize();
    LogCapture log;
    // The failed program is cached too: the same pointer comes back, no entry is added and nothing
    // is logged as compiling.
    EXPECT_EQ(instanceModifiersInjectTransform(set, chain, Timestep{}), program);
    EXPECT_EQ(instanceModifierProgramCacheSize(), cached);
    EXPECT_FALSE(log.contains("Compiling shader")) << log.dump();
    instanceBuffersDestroy(set);
}
