/*
 * Runs post effects on real GL through the PostEffectGL fixture. One test swaps in fragment
 * shaders that fail to compile and checks that each effect copies its source to the destination
 * unchanged, logging only while it is built. The other feeds extreme inputs (zeros, 1000,
 * transparent texels, depths across the whole range) and checks that every effect writes finite
 * values that are not all zero. The global currentGBufferSet is restored where it is changed.
 */
#include "components/post/post_effect.h"

#include "chain_fixtures.h"
#include "components/post/postaberrationfx.h"
#include "components/post/postcustomexternalfx.h"
#include "components/post/postcustomfx.h"
#include "components/post/postdepthoffieldfx.h"
#include "components/post/postdisplacefx.h"
#include "components/post/postglowfx.h"
#include "components/post/postsimpleimage2dfx.h"
#include "components/post/posttonemapfx.h"
#include "engine/data.h"
#include "post_gl_fixture.h"
#include "renderer/deferred.h"
#include "scene/camera.h"
#include "support/log_capture.h"

#include <cmath>
#include <vector>

using namespace GFXAPI;

TEST_F(PostEffectGL, AnEffectWhoseShaderIsBrokenPassesItsSourceThrough)
{
    TempDir broken;
    // The fixture's assets are the repository's until brokenAssets replaces them.
    broken.write("shaders/basic.vsh", dataLoadFile("shaders/basic.vsh").view());
    broken.write("shaders/post/glow.fsh", "#version 460\nvoid main() { not glsl }\n");
    broken.write("shaders/post/tonemap.fsh", "#version 460\nvoid main() { not glsl }\n");
    broken.write("shaders/blur/radial.fsh", "#version 460\nvoid main() { not glsl }\n");
    broken.write("shaders/post/displace.fsh", "#version 460\nvoid main() { not glsl }\n");
    broken.write("shaders/post/simple_image_2d.fsh", "#version 460\nvoid main() { not glsl }\n");
    ScopedAssetsBase brokenAssets(broken.path());

    Framebuffer* src = floatTarget("broken src", 6, 4);
    Framebuffer* dst = floatTarget("broken dst", 6, 4);
    std::vector<float> picture;
    for (int i = 0; i < 6 * 4; ++i)
        picture.insert(picture.end(), {0.1f * float(i % 6), 2.0f, 0.25f * float(i / 6), 1.0f});
    fill(colourOf(src), picture);
    // The source is read back after filling, so the comparison uses values as the half-float
    // texture stores them (0.1 is not exact).
    const std::vector<float> source = texels(colourOf(src));

    LogCapture build;
    // Creating the effects builds their programs, so the compile errors land in the build capture
    // rather than in the per-effect one.
    EngineComponent* const effects[] = {make<postglowfx>("Glow"), make<posttonemapfx>("Tonemap"),
                                        make<postaberrationfx>("Aberration"), make<postdisplacefx>("Displace"),
                                        make<postsimpleimage2dfx>("Image")};
    EXPECT_TRUE(build.contains("glow.fsh")) << build.dump();
    for (EngineComponent* effect : effects) {
        // Whatever the work texture held before must not show.
        fill(colourOf(dst), std::vector<float>(6 * 4 * 4, 9.0f));
        LogCapture log;
        apply(effect, src, dst);
        EXPECT_EQ(texels(colourOf(dst)), source) << effect->name;
        // The builders said why; drawing adds no line of its own.
        EXPECT_TRUE(log.lines().empty()) << effect->name << "\n" << log.dump();
    }
}

TEST_F(PostEffectGL, EveryEffectLeavesAFiniteImage)
{
    CameraMaker cameras;
    ChainProject chain;
    constexpr int kWidth = 16, kHeight = 8;
    Framebuffer* src = floatTarget("finite src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("finite dst", kWidth, kHeight);
    // Black, bright and transparent texels side by side.
    std::vector<float> picture;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        // i % 3 cycles through 0, 1000 and 0.5. Alpha alternates between 0 and 1, so half the
        // texels are transparent.
        const float v = i % 3 == 0 ? 0.0f : i % 3 == 1 ? 1000.0f : 0.5f;
        picture.insert(picture.end(), {v, 0.25f * float(i % 4), v, i % 2 == 0 ? 0.0f : 1.0f});
    }
    fill(colourOf(src), picture);
    Texture* logo = GfxTest::texels("finite logo", 4, 4, std::vector<uint32_t>(16, 0x80402010u));
    ResourceManagerStorage::AddTexture(CurrentStorage, "logo", logo);

    // A scene at depths from near to beyond far.
    GBufferSet gbuffer;
    // Depth rises linearly from 0 at texel 0 to 1 at the last texel.
    gbuffer.depth[0] = keep(txtCreate("finite depth", TEXTURE_2D, kWidth, kHeight, DEPTH_COMPONENT32F));
    std::vector<float> depth;
    for (int i = 0; i < kWidth * kHeight; ++i)
        depth.push_back(float(i) / float(kWidth * kHeight - 1));
    gl::glTextureSubImage2D(gbuffer.depth[0]->glName, 0, 0, 0, kWidth, kHeight, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT,
                            depth.data());
    gbuffer.deferredDeep = floatTarget("finite deep", kWidth, kHeight);
    GBufferSet* previous = currentGBufferSet;
    // Effects that read the G-buffer reach it through the global currentGBufferSet. It is swapped
    // here and restored after the loop.
    currentGBufferSet = &gbuffer;
    Camera camera;

    auto* image = make<postsimpleimage2dfx>("Image");
    image->colorTexture.text = "logo";
    image->operation.value[0] = 3.0f;
    auto* displace = make<postdisplacefx>("Displace");
    auto* external = make<postcustomexternalfx>("External");
    // The external effect has no program until OnConfigurationLoaded builds one.
    external->OnConfigurationLoaded();
    displace->colorSeparation.value[0] = 4.0f;
    displace->offsetStrength.value[0] = 0.1f;
    EngineComponent* const effects[] = {
        make<postaberrationfx>("Aberration"), displace, make<postdepthoffieldfx>("DepthOfField"), image,
        make<postcustomfx>("Custom"),          external,
    };
    for (EngineComponent* effect : effects) {
        fill(colourOf(dst), std::vector<float>(size_t(kWidth * kHeight * 4), 0.0f));
        auto* callbacks = static_cast<PostEffectCallbacks*>(effect->outputs[0]->payload);
        // frame runs before apply, in the same order the fixture's apply uses, but here with a
        // real Camera instead of null.
        callbacks->frame(&camera, Timestep{});
        callbacks->apply(&camera, src, dst, Renderer::Deferred, Timestep{});
        const std::vector<float> out = texels(colourOf(dst));
        int nonFinite = 0;
        for (float value : out)
            nonFinite += std::isfinite(value) ? 0 : 1;
        EXPECT_EQ(nonFinite, 0) << effect->name;
        // The destination was cleared to zeros, so an effect that skipped drawing fails here.
        EXPECT_NE(out, std::vector<float>(out.size(), 0.0f)) << effect->name << " drew nothing";
    }
    currentGBufferSet = previous;
}
