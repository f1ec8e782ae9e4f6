/*
 * Tests the external custom post effect on real GL. Its template shader tints the image by the
 * G-buffer albedo, with white standing in when no G-buffer set is current. Editing the path
 * parameter rebuilds the program at once, and the new program replaces the old one even when its
 * build fails or the path is refused. A user's shader sees every field of the parameter block and
 * the G-buffer's depth, normal and material textures. Tests that need files of their own write
 * them into a temporary assets folder, and currentGBufferSet is restored after use.
 */
#include "components/post/postcustomexternalfx.h"

#include "chain_fixtures.h"
#include "engine/data.h"
#include "post_gl_fixture.h"
#include "renderer/deferred.h"
#include "engine/shader_reload.h"
#include "support/log_capture.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace GFXAPI;

namespace {

// Eight texels per target, so every texel is checked one by one.
constexpr int kWidth = 4, kHeight = 2;

// Writes white everywhere. Used as the template, it makes a successful build recognisable from the
// output alone.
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

    // Made by the factory it has no program; loading builds one.
    auto* external = make<postcustomexternalfx>("External");
    EXPECT_EQ(external->program, nullptr);
    external->OnConfigurationLoaded();
    ASSERT_NE(external->program, nullptr);
    ASSERT_EQ(external->program->error, 0);
    // param1 scales the result by 2, and color1 is (0.8, 0.5, 0.25).
    external->param1.value[0] = 2.0f;
    external->color1.value[0] = 0.8f;
    external->color1.value[1] = 0.5f;
    external->color1.value[2] = 0.25f;

    currentGBufferSet = &gbuffer;
    apply(external, src, dst);
    std::vector<float> out = texels(colourOf(dst));
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const size_t t = size_t(i * 4);
        // Each channel is image × albedo × color1 × param1. For texel 3, red is 1 × 0.375 × 0.8 ×
        // 2 = 0.6, green is 0.5 × 1 × 0.5 × 2 = 0.5, and blue is 2 × 0.5 × 0.25 × 2 = 0.5. Alpha
        // is the image's.
        EXPECT_NEAR(out[t], 1.0f * albedo[t] * 0.8f * 2.0f, 1e-3) << i;
        EXPECT_NEAR(out[t + 1], 0.5f * 1.0f * 0.5f * 2.0f, 1e-3) << i;
        EXPECT_NEAR(out[t + 2], 2.0f * 0.5f * 0.25f * 2.0f, 1e-3) << i;
        EXPECT_EQ(out[t + 3], 0.75f) << i;
    }

    // No set: white stands in for the albedo.
    currentGBufferSet = nullptr;
    apply(external, src, dst);
    out = texels(colourOf(dst));
    // With white albedo, red is 1 × 0.8 × 2 = 1.6, green is 0.5 × 0.5 × 2 = 0.5, and blue is 2 ×
    // 0.25 × 2 = 1.0.
    EXPECT_NEAR(out[0], 1.6f, 1e-3);
    EXPECT_NEAR(out[1], 0.5f, 1e-3);
    EXPECT_NEAR(out[2], 1.0f, 1e-3);
    currentGBufferSet = previous;
}

// Every edit of "path" builds at once, and the new program takes the old
// one's place also when it fails: the image then passes unchanged until a
// later edit, or hot reload, mends it. No file outside the assets is read.
TEST_F(PostEffectGL, ExternalBuildsEachPathAtOnceAndAFailedBuildTakesThePlace)
{
    TempDir assetsCopy;
    // The real vertex shader is copied; the template becomes the white shader.
    assetsCopy.write("shaders/custom/post/default.vsh", dataLoadFile("shaders/custom/post/default.vsh").view());
    assetsCopy.write("shaders/custom/post/template.fsh", kWhiteFragment);
    assetsCopy.write("shaders/custom/post/broken.fsh", "#version 460\nvoid main() { not glsl }\n");
    ScopedAssetsBase assetsBase(assetsCopy.path());

    auto* external = make<postcustomexternalfx>("External");
    external->OnConfigurationLoaded();
    ASSERT_EQ(external->program->error, 0);
    EXPECT_FALSE(external->path.textEditor);

    Framebuffer* src = floatTarget("external src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("external dst", kWidth, kHeight);
    // A working program turns everything white, while a failed one passes the 0.25 source through.
    const std::vector<float> image(size_t(kWidth * kHeight * 4), 0.25f);
    fill(colourOf(src), image);
    const std::vector<float> white(size_t(kWidth * kHeight * 4), 1.0f);
    struct Case {
        const char* path;
        const char* message;  // empty: builds
    };
    // The cases run in order, each replacing the previous case's program. An absolute path and one
    // that climbs out with ".." are refused with a message naming the path. Missing and broken
    // files log their path.
    const Case cases[] = {
        {"/etc/passwd", "Refusing path outside the assets folder: </etc/passwd>"},
        {"shaders/custom/post/template.fsh", ""},
        {"../outside.fsh", "Refusing path outside the assets folder: <../outside.fsh>"},
        {"shaders/custom/post/missing.fsh", "shaders/custom/post/missing.fsh"},
        {"shaders/custom/post/broken.fsh", "shaders/custom/post/broken.fsh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ShaderProgram* before = external->program;
        external->path.text = c.path;
        LogCapture log;
        external->OnParameterChanged(&external->path);
        ASSERT_NE(external->program, nullptr);
        // Every path change yields a new program object, failed builds included.
        EXPECT_NE(external->program, before);
        // The program has an error exactly when the case expects a message.
        EXPECT_EQ(external->program->error != 0, *c.message != 0);
        if (*c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.dump();
        }
        apply(external, src, dst);
        EXPECT_EQ(texels(colourOf(dst)), *c.message ? image : white);
    }

    // The broken file mended on disk: hot reload rebuilds the program in place.
    ShaderProgram* const failed = external->program;
    assetsCopy.write("shaders/custom/post/broken.fsh",
                     "#version 460\nlayout(location = 0) out vec4 outColor;\nvoid main() { outColor = vec4(0.5); }\n");
    // Reloading rebuilds the failed program object itself from the mended file. The pointer stays
    // the same, and the output becomes 0.5.
    ASSERT_TRUE(shaderReloadProgram(failed));
    apply(external, src, dst);
    EXPECT_EQ(external->program, failed);
    EXPECT_EQ(texels(colourOf(dst)), std::vector<float>(size_t(kWidth * kHeight * 4), 0.5f));
}

// A file of the user's own: each field of the block, and the G-buffer's
// depth and packed words, where the template declares them.
TEST_F(PostEffectGL, ExternalProgramsSeeEveryBlockFieldAndTheGBuffer)
{
    // The header declares the G-buffer samplers and a std140 block laid out as four floats, two
    // vec4 colours, three flip flags and a padding int. Each case's body is appended after it.
    constexpr const char* kHeader =
        "#version 460\n"
        "uniform usampler2D sNormalMaterial;\n"
        "uniform usampler2D sMetalnessRoughnessMaterialTags;\n"
        "uniform sampler2D sTextureDepth;\n"
        "layout(std140) uniform CustomPostprocessParamsBuffer {\n"
        "  float param1; float param2; float param3; float param4;\n"
        "  vec4 color1; vec4 color2; int image1FlipY; int image2FlipY; int image3FlipY; int padding;\n"
        "} params;\n"
        "in vec2 vTexcoord0;\n"
        "layout(location = 0) out vec4 outColor;\n";
    struct Case {
        const char* file;
        const char* body;
        std::array<float, 4> expected;
    };
    // colour2 gives color2 − 0.5 × color1, so red is 0.2 − 0.45 = −0.25; the float target keeps
    // the negative value. The gbuffer case reads the depth 0.625, the normal word 1234 and the
    // material tag 42 from the z component.
    const Case cases[] = {
        {"params.fsh", "void main() { outColor = vec4(params.param1, params.param2, params.param3, params.param4); }",
         {0.5f, -1.25f, 3.0f, 7.5f}},
        {"colour2.fsh", "void main() { outColor = params.color2 - 0.5 * params.color1; }",
         {0.2f - 0.5f * 0.9f, 0.4f - 0.5f * 0.1f, 0.6f, 0.8f - 0.5f * 0.3f}},
        {"gbuffer.fsh",
         "void main() { ivec2 p = ivec2(gl_FragCoord.xy);\n"
         "  outColor = vec4(texelFetch(sTextureDepth, p, 0).r, float(texelFetch(sNormalMaterial, p, 0).r),\n"
         "                  float(texelFetch(sMetalnessRoughnessMaterialTags, p, 0).z), 1.0); }",
         {0.625f, 1234.0f, 42.0f, 1.0f}},
    };
    TempDir assetsCopy;
    assetsCopy.write("shaders/custom/post/default.vsh", dataLoadFile("shaders/custom/post/default.vsh").view());
    assetsCopy.write("shaders/custom/post/template.fsh", kWhiteFragment);
    for (const Case& c : cases)
        assetsCopy.write(std::string("shaders/custom/post/") + c.file, std::string(kHeader) + c.body + "\n");
    ScopedAssetsBase assetsBase(assetsCopy.path());

    // A G-buffer set of the image's size with known depth and words.
    GBufferSet gbuffer;
    // The deep framebuffer is assembled by hand: albedo in colour slot 0, an R32UI normal in slot
    // 1, an RGBA16UI material in slot 2, and depth.
    gbuffer.deferredDeep = fbCreate("external deep");
    fbAttachTexture(gbuffer.deferredDeep, kColorSlot0, keep(txtCreate("albedo", TEXTURE_2D, kWidth, kHeight, RGBA16F)));
    Texture* normal = keep(txtCreate("normal", TEXTURE_2D, kWidth, kHeight, R32UI));
    Texture* material = keep(txtCreate("material", TEXTURE_2D, kWidth, kHeight, RGBA16UI));
    Texture* depth = keep(txtCreate("depth", TEXTURE_2D, kWidth, kHeight, DEPTH_COMPONENT32F));
    fbAttachTexture(gbuffer.deferredDeep, kColorSlot0 + 1, normal);
    fbAttachTexture(gbuffer.deferredDeep, kColorSlot0 + 2, material);
    fbAttachTexture(gbuffer.deferredDeep, kDepthSlot, depth);
    const uint32_t word = 1234;
    const uint16_t tags[4] = {0, 0, 42, 0};
    const float depthValue = 0.625f;
    // Clearing whole textures gives every texel the same value, so each case expects the same four
    // numbers everywhere.
    gl::glClearTexImage(normal->glName, 0, gl::GL_RED_INTEGER, gl::GL_UNSIGNED_INT, &word);
    gl::glClearTexImage(material->glName, 0, gl::GL_RGBA_INTEGER, gl::GL_UNSIGNED_SHORT, tags);
    gl::glClearTexImage(depth->glName, 0, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, &depthValue);
    GBufferSet* previous = currentGBufferSet;
    currentGBufferSet = &gbuffer;

    auto* external = make<postcustomexternalfx>("External");
    const float values[4] = {0.5f, -1.25f, 3.0f, 7.5f};
    Cvar* params[4] = {&external->param1, &external->param2, &external->param3, &external->param4};
    for (int i = 0; i < 4; ++i)
        params[i]->value[0] = values[i];
    const float color1[4] = {0.9f, 0.1f, 0.0f, 0.3f};
    const float color2[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    std::copy(color1, color1 + 4, external->color1.value);
    std::copy(color2, color2 + 4, external->color2.value);
    Framebuffer* src = floatTarget("external src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("external dst", kWidth, kHeight);
    for (const Case& c : cases) {
        external->path.text = std::string("shaders/custom/post/") + c.file;
        // Each file is loaded by editing the path, which rebuilds the program at once.
        external->OnParameterChanged(&external->path);
        ASSERT_EQ(external->program->error, 0) << c.file;
        apply(external, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        // i % 4 picks the channel, so every texel is checked against the case's four values.
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.expected[i % 4], 1e-3) << c.file << " value " << i;
    }
    currentGBufferSet = previous;
}
