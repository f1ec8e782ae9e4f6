#include "engine/api/gpu_memory.h"

#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"

#include "support/gl_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

using namespace GFXAPI;

// Two owners that are not the program (null).
char kFirst;
char kSecond;

uint64_t bytesOf(const void* owner, GpuMemoryKind kind)
{
    return gpuMemoryOf(owner).bytes[kind];
}

// The owner's live objects as the listing gives them, by buffer or texture
// and GL name.
std::map<std::pair<bool, gl::GLuint>, GpuMemoryAllocation> listedFor(const void* owner)
{
    std::map<std::pair<bool, gl::GLuint>, GpuMemoryAllocation> listed;
    for (const GpuMemoryAllocation& allocation : gpuMemoryAllocations()) {
        if (allocation.owner == owner)
            listed[{allocation.texture, allocation.name}] = allocation;
    }
    return listed;
}

}  // namespace

// What each kind of object takes, charged to the owner current at its
// creation and given back by that owner when it goes, whoever is current
// then; a texture a framebuffer draws into moves to the render targets.
TEST_F(GLTest, GpuMemoryIsChargedToTheOwnerThatMadeIt)
{
    const GpuMemoryTally before = gpuMemoryTotal();
    Buffer* buffer = nullptr;
    Texture* target = nullptr;
    Texture* mipmapped = nullptr;
    Texture* cube = nullptr;
    Texture* volume = nullptr;
    {
        GpuMemoryOwnerScope owner(&kFirst);
        buffer = bufCreateStorage("b", 1000);  // stores are whole 32-byte blocks
        target = txtCreate("t", TEXTURE_2D, 16, 8, RGBA16F);
        mipmapped = txtCreateWithMips("m", 16, 8);
        {
            GpuMemoryOwnerScope inner(&kSecond);
            cube = txtCreate("c", TEXTURE_CUBE, 4, 4, RGBA8);
            volume = txtCreateWithMips3D("v", 8, 4, 2, R8);
        }
        EXPECT_EQ(gpuMemoryOwner(), &kFirst);
    }
    EXPECT_EQ(gpuMemoryOwner(), nullptr);
    ASSERT_TRUE(buffer && target && mipmapped && cube && volume);

    EXPECT_EQ(bytesOf(&kFirst, GpuMemoryBuffers), 1024u);
    // 16 x 8 at 8 bytes, and R32F 16 x 8 with its chain 8 x 4, 4 x 2, 2 x 1, 1 x 1 at 4 bytes.
    EXPECT_EQ(bytesOf(&kFirst, GpuMemoryTextures), 16u * 8 * 8 + (128 + 32 + 8 + 2 + 1) * 4u);
    // Six faces of 4 x 4 with their chains; 8 x 4 x 2, 4 x 2 x 1, 2 x 1 x 1, 1 x 1 x 1 bytes.
    EXPECT_EQ(bytesOf(&kSecond, GpuMemoryTextures), 6u * (16 + 4 + 1) * 4 + (64 + 8 + 2 + 1));
    EXPECT_EQ(bytesOf(nullptr, GpuMemoryBuffers), before.bytes[GpuMemoryBuffers]);

    Framebuffer* framebuffer = fbCreate("gpu memory");
    fbAttachTexture(framebuffer, kColorSlot0, target);
    fbAttachTexture(framebuffer, kColorSlot0, target);
    EXPECT_EQ(bytesOf(&kFirst, GpuMemoryTextures), (128 + 32 + 8 + 2 + 1) * 4u);
    EXPECT_EQ(bytesOf(&kFirst, GpuMemoryTargets), 16u * 8 * 8);

    // The listing holds each live object once, with the tally's figures.
    struct Listed {
        bool texture;
        gl::GLuint name;
        GpuMemoryKind kind;
        uint64_t bytes;
    };
    const Listed first[] = {
        {false, buffer->glName, GpuMemoryBuffers, 1024},
        {true, target->glName, GpuMemoryTargets, 16 * 8 * 8},
        {true, mipmapped->glName, GpuMemoryTextures, (128 + 32 + 8 + 2 + 1) * 4},
    };
    const auto listed = listedFor(&kFirst);
    EXPECT_EQ(listed.size(), std::size(first));
    for (const Listed& want : first) {
        const auto found = listed.find({want.texture, want.name});
        ASSERT_NE(found, listed.end()) << want.name;
        EXPECT_EQ(found->second.kind, want.kind) << want.name;
        EXPECT_EQ(found->second.bytes, want.bytes) << want.name;
    }
    EXPECT_EQ(listedFor(&kSecond).size(), 2u);

    {
        GpuMemoryOwnerScope owner(&kSecond);
        txtDestroy(target);
        bufDestroy(buffer);
    }
    txtDestroy(mipmapped);
    EXPECT_EQ(gpuMemoryOf(&kFirst).bytes[GpuMemoryBuffers] + gpuMemoryOf(&kFirst).bytes[GpuMemoryTextures] +
                  gpuMemoryOf(&kFirst).bytes[GpuMemoryTargets],
              0u);
    EXPECT_TRUE(listedFor(&kFirst).empty());
    txtDestroy(cube);
    txtDestroy(volume);
    const GpuMemoryTally after = gpuMemoryTotal();
    for (int kind = 0; kind < kGpuMemoryKinds; ++kind)
        EXPECT_EQ(after.bytes[kind], before.bytes[kind]) << kind;
}
