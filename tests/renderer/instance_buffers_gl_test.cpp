#include "renderer/instance_buffers.h"

#include "engine/api/gfx_fixture.h"
#include "engine/api/half_float.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <vector>

using namespace gl;

namespace {

template <class T>
std::vector<T> readBack(const GFXAPI::Buffer* buffer)
{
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
    ASSERT_EQ(instanceBuffersDefault(), set);
    EXPECT_EQ(set->count, 1u);
    EXPECT_EQ(readBack<float>(set->transforms), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(readBack<uint16_t>(set->colors), (std::vector<uint16_t>{0x3C00, 0x3C00, 0x3C00, 0x3C00}));
    EXPECT_EQ(readBack<uint32_t>(set->hashes), std::vector<uint32_t>{0});

    // Its parameter block is inline data, {1, 0, 0, 1}.
    BufferBindings bindings;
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
    EXPECT_EQ(set->transforms->size, 100u * 48);
    EXPECT_EQ(set->colors->size, 100u * 8);
    EXPECT_EQ(set->hashes->size, 100u * 4);
    EXPECT_EQ(paramsOf(set), (std::vector<int32_t>{100, 3, 0, 0}));

    // Within the capacity: the count only, nothing uploaded.
    set->transforms->cpu[0] = 7;
    GFXAPI::bufUpload(set->transforms);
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
    EXPECT_EQ(paramsOf(set), (std::vector<int32_t>{105, 3, 0, 0}));

    BufferBindings bindings;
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
    instanceBuffersResize(set, 1);
    EXPECT_EQ(set->capacity, 1u);
    EXPECT_EQ(paramsOf(set), (std::vector<int32_t>{1, 3, 0, 0}));
    instanceBuffersDestroy(set);
}
