#include "components/post/postcustomexternalfx.h"

#include "chain_fixtures.h"
#include "engine/data.h"
#include "post_gl_fixture.h"
#include "renderer/deferred.h"
#include "engine/shader_reload.h"
#include "support/log_capture.h"

#include <vector>

using namespace GFXAPI;

namespace {

constexpr int kWidth = 4, kHeight = 2;

const char* const kWhiteFragment =
    "#version 460\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor = vec4(1.0); }\n";

}  // namespace

TEST_F(PostEffectGL, ExternalTemplateTintsTheImageByTheGBufferAlbedo)
{
    Framebuffer* src = floatTarget("external src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("external dst", kWidth, kHeight);
    std::vector<float> picture;
    for (int i = 0; i < kWidth * kHeight; ++i)
        picture.insert(picture.end(), {1.0f, 0.5f, 2.0f, 0.75f});
    fill(colourOf(src), picture);

    // A G-buffer set whose albedo differs per texel.
    GBufferSet gbuffer;
    gbuffer.deferredDeep = floatTarget("external deep", kWidth, kHeight);
    std::vector<float> albedo;
    for (int i = 0; i < kWidth * kHeight; ++i)
        albedo.insert(albedo.end(), {0.125f * float(i), 1.0f, 0.5f, 1.0f});
    fill(colourOf(gbuffer.deferredDeep), albedo);
    GBufferSet* previous = currentGBufferSet;

    auto* external = make<postcustomexternalfx>("External");
    ASSERT_NE(external->program, nullptr);
    ASSERT_EQ(external->program->error, 0);
    external->param1.value[0] = 2.0f;
    external->color1.value[1] = 0.5f;

    currentGBufferSet = &gbuffer;
    apply(external, src, dst);
    std::vector<float> out = texels(colourOf(dst));
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const size_t t = size_t(i * 4);
        EXPECT_NEAR(out[t], 1.0f * albedo[t] * 2.0f, 1e-3) << i;
        EXPECT_NEAR(out[t + 1], 0.5f * 1.0f * 0.5f * 2.0f, 1e-3) << i;
        EXPECT_NEAR(out[t + 2], 2.0f * 0.5f * 2.0f, 1e-3) << i;
        EXPECT_EQ(out[t + 3], 0.75f) << i;
    }

    // No set: white stands in for the albedo.
    currentGBufferSet = nullptr;
    apply(external, src, dst);
    out = texels(colourOf(dst));
    EXPECT_NEAR(out[0], 2.0f, 1e-3);
    EXPECT_NEAR(out[1], 0.5f, 1e-3);
    currentGBufferSet = previous;
}

TEST_F(PostEffectGL, ExternalRefusesPathsOutsideTheAssetsAndKeepsTheOldProgramOnAFailedBuild)
{
    TempDir assetsCopy;
    assetsCopy.write("shaders/custom/post/default.vsh", dataLoadFile("shaders/custom/post/default.vsh").view());
    assetsCopy.write("shaders/custom/post/template.fsh", kWhiteFragment);
    assetsCopy.write("shaders/custom/post/broken.fsh", "#version 460\nvoid main() { not glsl }\n");
    ScopedAssetsBase assetsBase(assetsCopy.path());

    auto* external = make<postcustomexternalfx>("External");
    ShaderProgram* const good = external->program;
    ASSERT_EQ(good->error, 0);
    EXPECT_FALSE(external->path.textEditor);

    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"/etc/passwd", "Post effect <External>: shader path </etc/passwd> refused; the previous program stays"},
        {"../outside.fsh", "shader path <../outside.fsh> refused"},
        {"shaders/../../outside.fsh", "shader path <shaders/../../outside.fsh> refused"},
        {"", "shader path <> refused"},
        {"shaders/custom/post/missing.fsh", "<shaders/custom/post/missing.fsh> does not build"},
        {"shaders/custom/post/broken.fsh", "<shaders/custom/post/broken.fsh> does not build"},
    };
    Framebuffer* src = floatTarget("external src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("external dst", kWidth, kHeight);
    for (const Case& c : cases) {
        external->path.text = c.path;
        LogCapture log;
        external->OnParameterChanged(&external->path);
        EXPECT_TRUE(log.contains(c.message)) << c.path << "\n" << log.dump();
        EXPECT_EQ(external->program, good) << c.path;
        fill(colourOf(dst), std::vector<float>(size_t(kWidth * kHeight * 4), 0.0f));
        apply(external, src, dst);
        EXPECT_EQ(texels(colourOf(dst)), std::vector<float>(size_t(kWidth * kHeight * 4), 1.0f)) << c.path;
    }

    // The broken file mended on disk: hot reload rebuilds it and it takes over.
    ASSERT_NE(external->pendingProgram, nullptr);
    assetsCopy.write("shaders/custom/post/broken.fsh",
                     "#version 460\nlayout(location = 0) out vec4 outColor;\nvoid main() { outColor = vec4(0.5); }\n");
    ASSERT_TRUE(shaderReloadProgram(external->pendingProgram));
    apply(external, src, dst);
    EXPECT_NE(external->program, good);
    EXPECT_EQ(texels(colourOf(dst)), std::vector<float>(size_t(kWidth * kHeight * 4), 0.5f));
}
