// Texture nodes on real GL: outputs shrunk to a few texels, checked against
// values worked out here on the processor.

#include "components/texture/texgencustomfx.h"
#include "components/texture/texgenfromdepthfx.h"
#include "components/texture/texgenfromnormalfx.h"
#include "components/texture/texgenmaskfromdepthfx.h"
#include "components/texture/texgenmaskfromtagsfx.h"
#include "graph/graph_evaluation.h"

#include "engine/api/texture.h"
#include "graph/resource_storage.h"
#include "graph/scoped_project.h"
#include "renderer/deferred_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace gl;

namespace {

class TextureNodeGL : public DeferredTest {
protected:
    template <class Component>
    Component* make(const std::string& name)
    {
        auto* component = static_cast<Component*>(Component::create(name));
        scope.project->components->push_back(component);
        return component;
    }

    static std::vector<float> redChannel(const GFXAPI::Texture* texture)
    {
        std::vector<float> red(size_t(texture->width) * texture->height);
        glGetTextureImage(texture->glName, 0, GL_RED, GL_FLOAT, GLsizei(red.size() * 4), red.data());
        return red;
    }

    CurrentProjectScope scope;
};

}  // namespace

TEST_F(TextureNodeGL, FromDepthMapsADepthRampToIncreasingDistances)
{
    constexpr uint32_t kWidth = 12, kHeight = 3;
    GFXAPI::Texture* depth = GFXAPI::txtCreate("depth ramp", GFXAPI::TEXTURE_2D, kWidth, kHeight,
                                               GFXAPI::DEPTH_COMPONENT32F);
    ASSERT_NE(depth, nullptr);
    // Stored depths rising along x; the last column is the cleared background.
    std::vector<float> stored(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            stored[y * kWidth + x] = x + 1 == kWidth ? 1.0f : 0.5f + 0.04f * float(x);
    glTextureSubImage2D(depth->glName, 0, 0, 0, kWidth, kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, stored.data());

    Camera camera = frontCamera();
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("depth source");
    image->depth = depth;
    image->activeCamera = &camera;

    auto* node = make<texgenfromdepthfx>("D");
    ASSERT_NE(node->output, nullptr);
    EXPECT_EQ(node->output->imageType, GFXAPI::R16F);
    EXPECT_EQ(node->output->width, uint32_t(GFXAPI::kRenderWidth));
    node->ReplaceOutput(GFXAPI::txtCreate("D:Output", GFXAPI::TEXTURE_2D, kWidth, kHeight, GFXAPI::R16F));
    node->depthImage.text = "depth source";
    node->depthMax.value[0] = 20.0f;
    const Camera before = currentGBufferSet->camera;

    node->Generate(Timestep{});

    const std::vector<float> red = redChannel(node->output);
    const double n = camera.nearPlane, f = camera.farPlane;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const double d = stored[y * kWidth + x];
            const double view = 2.0 * n * f / (f + n - d * (f - n));
            const double expected = d >= 1.0 ? 1.0 : std::clamp(view / 20.0, 0.0, 1.0);
            EXPECT_NEAR(red[y * kWidth + x], expected, 2e-3) << x << "," << y;
            if (x > 0) {
                EXPECT_GT(red[y * kWidth + x], red[y * kWidth + x - 1]) << x;
            }
        }
    }
    // The deferred camera is the frame's again.
    EXPECT_EQ(currentGBufferSet->camera.fov, before.fov);
    EXPECT_EQ(currentGBufferSet->camera.farPlane, before.farPlane);
    image->depth = nullptr;
    image->activeCamera = nullptr;
    GFXAPI::txtDestroy(depth);
}

TEST_F(TextureNodeGL, FromDepthSkipsTheFrameWithoutACameraOrAGBuffer)
{
    GFXAPI::Texture* depth =
        GFXAPI::txtCreate("depth", GFXAPI::TEXTURE_2D, 8, 8, GFXAPI::DEPTH_COMPONENT32F);
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("no camera yet");
    image->depth = depth;
    auto* node = make<texgenfromdepthfx>("D");
    node->ReplaceOutput(GFXAPI::txtCreate("D:Output", GFXAPI::TEXTURE_2D, 8, 8, GFXAPI::R16F));
    const float marker = 0.25f;
    glClearTexImage(node->output->glName, 0, GL_RED, GL_FLOAT, &marker);
    node->depthImage.text = "no camera yet";

    node->Generate(Timestep{});  // the producer has not run: no active camera
    Camera camera = frontCamera();
    image->activeCamera = &camera;
    GBufferSet* set = currentGBufferSet;
    currentGBufferSet = nullptr;
    node->Generate(Timestep{});
    currentGBufferSet = set;

    for (float value : redChannel(node->output))
        ASSERT_EQ(value, marker);
    image->depth = nullptr;
    image->activeCamera = nullptr;
    GFXAPI::txtDestroy(depth);
}

TEST_F(TextureNodeGL, MaskFromTagsMarksThePixelsOfTheTaggedComponents)
{
    auto* node = make<texgenmaskfromtagsfx>("T");
    node->ReplaceOutput(GFXAPI::txtCreate("T:Output", GFXAPI::TEXTURE_2D, 9, 5, GFXAPI::R8));
    // Every pixel drawn by a component whose tag mask is bit 1.
    const uint16_t material[4] = {0, 0, 2, 0};
    glClearTexImage(currentGBufferSet->materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, material);
    FrameTagMap.clear();
    FrameTagMap["glow"] = 1;

    struct Case {
        const char* tag;
        float expected;
    };
    for (const Case& c : {Case{"glow", 1.0f}, Case{"not a tag", 0.0f}}) {
        node->tags.text = c.tag;
        node->Generate(Timestep{});
        for (float value : redChannel(node->output))
            ASSERT_EQ(value, c.expected) << c.tag;
    }
    const uint16_t cleared[4] = {0, 0, 0, 0};
    glClearTexImage(currentGBufferSet->materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, cleared);
    FrameTagMap.clear();
}

TEST_F(TextureNodeGL, FromNormalReadsTheGBufferNormalsWithoutANamedTexture)
{
    auto* node = make<texgenfromnormalfx>("N");
    node->ReplaceOutput(GFXAPI::txtCreate("N:Output", GFXAPI::TEXTURE_2D, 9, 5, GFXAPI::RGBA8));
    const uint32_t marker = 0x80402010u;
    glClearTexImage(node->output->glName, 0, GL_RGBA, GL_UNSIGNED_BYTE, &marker);
    // The frame's clear: no surface anywhere.
    const uint32_t noSurface = 0x80000000u;
    glClearTexImage(currentGBufferSet->normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &noSurface);

    node->Generate(Timestep{});

    EXPECT_EQ(node->NormalSource(*currentGBufferSet), currentGBufferSet->normalAttribute);
    EXPECT_EQ(node->fallback.name, "dummy texture res");
    for (uint32_t texel : readTextureRGBA8(node->output->glName))
        ASSERT_EQ(texel, 0u);
}

TEST_F(TextureNodeGL, MaskFromDepthKeepsTheBandAroundTheBaseDepth)
{
    constexpr uint32_t kWidth = 12;
    GFXAPI::Texture* depth = GFXAPI::txtCreate("depth ramp", GFXAPI::TEXTURE_2D, kWidth, 1, GFXAPI::DEPTH_COMPONENT32F);
    std::vector<float> stored(kWidth);
    for (uint32_t x = 0; x < kWidth; ++x)
        stored[x] = x + 1 == kWidth ? 1.0f : 0.5f + 0.04f * float(x);
    glTextureSubImage2D(depth->glName, 0, 0, 0, kWidth, 1, GL_DEPTH_COMPONENT, GL_FLOAT, stored.data());
    Camera camera = frontCamera();
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("depth source");
    image->depth = depth;
    image->activeCamera = &camera;

    auto* node = make<texgenmaskfromdepthfx>("M");
    node->ReplaceOutput(GFXAPI::txtCreate("M:Output", GFXAPI::TEXTURE_2D, kWidth, 1, GFXAPI::R8));
    node->depthImage.text = "depth source";
    node->worldspaceDepth.value[0] = 1.0f;
    node->baseDepth.value[0] = 4.0f;
    node->depthRange.value[0] = 3.0f;

    struct Case {
        float invert;
        float includeBackground;
    };
    for (const Case& c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}}) {
        node->invert.value[0] = c.invert;
        node->includeBackground.value[0] = c.includeBackground;
        node->Generate(Timestep{});
        const std::vector<float> red = redChannel(node->output);
        const double n = camera.nearPlane, f = camera.farPlane;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const double view = 2.0 * n * f / (f + n - stored[x] * (f - n));
            const bool inBand = stored[x] >= 1.0f ? c.includeBackground > 0.5f : std::abs(view - 4.0) <= 1.5;
            const bool set = c.invert > 0.5f ? !inBand : inBand;
            EXPECT_EQ(red[x], set ? 1.0f : 0.0f) << x << " view depth " << view;
        }
    }
    image->depth = nullptr;
    image->activeCamera = nullptr;
    GFXAPI::txtDestroy(depth);
}

TEST_F(TextureNodeGL, CustomGeneratorDrawsItsDefaultProgramOnTheFirstFrame)
{
    auto* node = make<texgencustomfx>("C");
    node->OnConfigurationLoaded();
    node->Generate(Timestep{});
    ASSERT_NE(node->output, nullptr);
    EXPECT_EQ(node->output->width, 256u);
    EXPECT_EQ(node->output->height, 256u);
    EXPECT_EQ(node->output->imageType, GFXAPI::RGBA8);
    EXPECT_EQ(node->outputPin->payload, node->record);
    for (uint32_t texel : readTextureRGBA8(node->output->glName)) {
        const int r = int(texel & 0xFF), g = int(texel >> 8 & 0xFF), b = int(texel >> 16 & 0xFF), a = int(texel >> 24);
        ASSERT_TRUE(r == 255 && g == 0 && std::abs(b - 128) <= 1 && a == 255) << std::hex << texel;
    }
}

TEST_F(TextureNodeGL, CustomGeneratorRebuildsFiftyFramesAfterTheLastEditAndKeepsThePictureOnFailure)
{
    LogCapture log;
    auto* node = make<texgencustomfx>("C");
    node->width.value[0] = 0.0f;
    node->height.value[0] = 4.0f;
    node->OnParameterChanged(&node->width);
    EXPECT_EQ(node->width.value[0], 1.0f);
    EXPECT_EQ(node->output->width, 1u);
    node->width.value[0] = 8.0f;
    node->OnParameterChanged(&node->width);
    EXPECT_EQ(node->record->object, node->output);
    node->Generate(Timestep{});
    const uint32_t magenta = readTextureRGBA8(node->output->glName)[0];

    const std::string green = std::string(texgencustomfx::DefaultFragmentText())
                                  .replace(std::string(texgencustomfx::DefaultFragmentText()).find("vec4(1.0, 0.0, 0.5, 1.0)"),
                                           24, "vec4(0.0, 1.0, 0.0, 1.0)") +
                              "#note rename Param1 Wave  speed\n";
    const auto edit = [&](const std::string& text) {
        node->program.text = text;
        node->OnParameterChanged(&node->program);
    };
    edit("broken");  // replaced before its wait is over: never built
    for (int frame = 0; frame < 10; ++frame)
        node->Generate(Timestep{});
    edit(green);
    log.clear();
    for (int frame = 1; frame < 50; ++frame)
        node->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader for <C>"), 0);
    EXPECT_EQ(readTextureRGBA8(node->output->glName)[0], magenta);
    node->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader for <C>"), 1);
    EXPECT_EQ(readTextureRGBA8(node->output->glName)[0], rgba(0, 255, 0, 255));
    EXPECT_EQ(node->param1.label, "Wave  speed");

    edit("#version 460\nvoid main() { this is not glsl }\n");
    for (int frame = 0; frame < 50; ++frame)
        node->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader for <C>"), 2);
    EXPECT_EQ(node->param1.label, "");
    EXPECT_EQ(readTextureRGBA8(node->output->glName)[0], rgba(0, 255, 0, 255));
    // A failed build waits for the next edit.
    node->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader for <C>"), 2);
}
