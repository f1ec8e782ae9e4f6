// Texture nodes on real GL: outputs shrunk to a few texels, checked against
// values worked out here on the processor.

#include "components/texture/audio_loopback.h"
#include "components/texture/texgen4pointrampfx.h"
#include "components/texture/texgencustomfx.h"
#include "components/texture/texgenloopbackfx.h"
#include "components/texture/texgenfromdepthfx.h"
#include "components/texture/texgenfromnormalfx.h"
#include "components/texture/texgenmaskfromdepthfx.h"
#include "components/texture/texgenmaskfromtagsfx.h"
#include "components/texture/texprocesscustomfx.h"
#include "components/texture/texprocessmergefx.h"
#include "graph/graph_evaluation.h"
#include "graph/evaluation_fixtures.h"

#include "engine/api/texture.h"
#include "engine/shader.h"
#include "support/temp_dir.h"
#include "engine/watch.h"
#include "engine/shader_reload.h"
#include "graph/resource_storage.h"
#include "graph/scoped_project.h"
#include "renderer/deferred_fixture.h"
#include "renderer/deferred_params.h"
#include "renderer/gbuffer_words.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Fixture on DeferredTest, under which the tests read and write currentGBufferSet. Each test
// shrinks a node's output with ReplaceOutput, so readback covers only a few texels.
class TextureNodeGL : public DeferredTest {
protected:
    template <class Component>
    Component* make(const std::string& name)
    {
        // Made through the class's factory and added to the scoped project's component list.
        auto* component = static_cast<Component*>(Component::create(name));
        scope.project->components->push_back(component);
        return component;
    }

    // Reads mip 0's red channel as floats, one per texel, whatever the stored format.
    static std::vector<float> redChannel(const GFXAPI::Texture* texture)
    {
        std::vector<float> red(size_t(texture->width) * texture->height);
        // The size limit is in bytes, four per float.
        glGetTextureImage(texture->glName, 0, GL_RED, GL_FLOAT, GLsizei(red.size() * 4), red.data());
        return red;
    }

    // Links a texture source's output to the input and tells the consumer.
    static void link(EngineComponent* consumer, InputPin* input, EngineComponent* source)
    {
        // The connection is added before the consumer is told of it.
        input->connections.push_back(source->outputs[0]->id);
        consumer->OnInputConnected(input->id);
    }

    static std::vector<float> rgbaFloats(const GFXAPI::Texture* texture)
    {
        // Four floats per texel, read back whatever the texture's stored format.
        std::vector<float> texels(size_t(texture->width) * texture->height * 4);
        glGetTextureImage(texture->glName, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
        return texels;
    }

    // The project that every test adds its nodes to.
    CurrentProjectScope scope;
};

// Hands out a texture record on "txt", as a generator or resource node does.
class TextureSource : public EngineComponent {
public:
    TextureSource(const std::string& name, GFXAPI::Texture* texture) : EngineComponent(0, name)
    {
        // The record belongs to the source: its kind, name and texture are set once, and the "txt"
        // output gets its address.
        record.kind = PinType::Texture;
        record.name = name;
        record.object = texture;
        AddOutput("txt", PinType::Texture)->payload = &record;
    }
    // The source owns its texture and destroys it along with itself.
    ~TextureSource() override { GFXAPI::txtDestroy(static_cast<GFXAPI::Texture*>(record.object)); }
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    ResourceRecord record;
};

// Counts what its texture input is told.
class TextureConsumer : public EngineComponent {
public:
    TextureConsumer() : EngineComponent(0, "consumer") { input = AddInput("txt", {PinType::Texture}, false); }
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnInputChanged(int32_t) override { ++changes; }

    InputPin* input = nullptr;
    int changes = 0;
};

GFXAPI::Texture* constantTexture(const char* name, uint32_t width, uint32_t height, std::array<float, 4> rgba)
{
    // RGBA16F keeps values outside 0..1, which the merge cases use (1.5 and -0.25).
    GFXAPI::Texture* texture = GFXAPI::txtCreate(name, GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA16F);
    // Clears mip 0 to the one colour, with no pixel upload.
    glClearTexImage(texture->glName, 0, GL_RGBA, GL_FLOAT, rgba.data());
    return texture;
}

}  // namespace

TEST_F(TextureNodeGL, FromDepthMapsADepthRampToIncreasingDistances)
{
    constexpr uint32_t kWidth = 12, kHeight = 3;
    GFXAPI::Texture* depth = GFXAPI::txtCreate("depth ramp", GFXAPI::TEXTURE_2D, kWidth, kHeight,
                                               GFXAPI::DEPTH_COMPONENT32F);
    ASSERT_NE(depth, nullptr);
    // Stored depths rising along x; the last column is the cleared background.
    std::vector<float> stored(kWidth * kHeight);
    // Depths run from 0.5 to 0.9 in steps of 0.04 across columns 0 to 10; column 11 holds 1.0, the
    // background value.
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
    // The default output is R16F at the render width. The replacement keeps the format at 12 x 3,
    // so every texel can be checked.
    EXPECT_EQ(node->output->imageType, GFXAPI::R16F);
    EXPECT_EQ(node->output->width, uint32_t(GFXAPI::kRenderWidth));
    node->ReplaceOutput(GFXAPI::txtCreate("D:Output", GFXAPI::TEXTURE_2D, kWidth, kHeight, GFXAPI::R16F));
    node->depthImage.text = "depth source";
    // A range that starts in front of the nearest texel (views of 2 to 9).
    node->depthMin.value[0] = 1.5f;
    node->depthMax.value[0] = 12.0f;
    // Kept to check that the deferred camera is unchanged after Generate.
    const Camera before = currentGBufferSet->camera;

    node->Generate(Timestep{});

    // One float per texel, row by row, matching the stored ramp's indexing.
    const std::vector<float> red = redChannel(node->output);
    const double n = camera.nearPlane, f = camera.farPlane;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const double d = stored[y * kWidth + x];
            // Turns a stored depth back into a view distance with the camera's near and far
            // planes; this is the reference for the node's output.
            const double view = 2.0 * n * f / (f + n - d * (f - n));
            // Background texels read 1 whatever the range. The others map linearly from 1.5 to 12:
            // a view of 2 gives (2 - 1.5) / 10.5 ≈ 0.048, and a view of 9 gives 7.5 / 10.5 ≈
            // 0.714. The 2e-3 tolerance covers R16F rounding.
            const double expected = d >= 1.0 ? 1.0 : std::clamp((view - 1.5) / (12.0 - 1.5), 0.0, 1.0);
            EXPECT_NEAR(red[y * kWidth + x], expected, 2e-3) << x << "," << y;
            if (x > 0) {
                // Each column is brighter than the one before, background included, so the output
                // rises along x.
                EXPECT_GT(red[y * kWidth + x], red[y * kWidth + x - 1]) << x;
            }
        }
    }
    // The deferred camera is the frame's again.
    EXPECT_EQ(currentGBufferSet->camera.fov, before.fov);
    EXPECT_EQ(currentGBufferSet->camera.farPlane, before.farPlane);
    // The buffer drops its pointers before the texture is destroyed and before the local camera
    // goes out of scope.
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
    // 0.25 is exact in R16F, so any other value written in its place shows as a change.
    glClearTexImage(node->output->glName, 0, GL_RED, GL_FLOAT, &marker);
    node->depthImage.text = "no camera yet";

    node->Generate(Timestep{});  // the producer has not run: no active camera
    Camera camera = frontCamera();
    image->activeCamera = &camera;
    GBufferSet* set = currentGBufferSet;
    // Second case: a camera but no G-buffer set. The global is restored right after, so later code
    // finds it.
    currentGBufferSet = nullptr;
    node->Generate(Timestep{});
    currentGBufferSet = set;

    // Both frames were skipped, so every texel still holds the marker.
    for (float value : redChannel(node->output))
        ASSERT_EQ(value, marker);
    image->depth = nullptr;
    image->activeCamera = nullptr;
    GFXAPI::txtDestroy(depth);
}

// Each output pixel reads its own block of the G-buffer (8 x 4 pixels over
// 1920 x 1080: blocks of 240 x 270); one tag in the low half of the tag
// word, one in the high half.
TEST_F(TextureNodeGL, MaskFromTagsReadsEachPixelsOwnTagsInBothHalvesOfTheWord)
{
    constexpr int kW = 8, kH = 4;
    auto* node = make<texgenmaskfromtagsfx>("T");
    // 8 x 4 texels, each covering one block of the G-buffer filled below.
    node->ReplaceOutput(GFXAPI::txtCreate("T:Output", GFXAPI::TEXTURE_2D, kW, kH, GFXAPI::R8));
    FrameTagMap.clear();
    FrameTagMap["glow"] = 1;
    // Tag 1 is bit 1 of the low half, in the third component. Tag 20 is bit 20 - 16 = 4 of the
    // high half, in the fourth.
    FrameTagMap["haze"] = 20;
    // Per pixel: no tag, "glow", "haze" or both.
    const auto tagsAt = [](int x, int y) { return (x + 3 * y) % 4; };
    const int blockWidth = GFXAPI::kRenderWidth / kW, blockHeight = GFXAPI::kRenderHeight / kH;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int tags = tagsAt(x, y);
            // The first two components get 7 and 3, values the mask has to ignore.
            const uint16_t material[4] = {7, 3, uint16_t(tags & 1 ? 1u << 1 : 0u), uint16_t(tags & 2 ? 1u << 4 : 0u)};
            // Fills one block of the material-tags image at this pixel's block offset.
            glClearTexSubImage(currentGBufferSet->materialTags->glName, 0, x * blockWidth, y * blockHeight, 0,
                               blockWidth, blockHeight, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, material);
        }
    }
    struct Case {
        const char* tag;
        int bit;
    };
    // Glow is checked against bit 1 of tagsAt and haze against bit 2.
    for (const Case& c : {Case{"glow", 1}, Case{"haze", 2}}) {
        node->tags.text = c.tag;
        node->Generate(Timestep{});
        const std::vector<float> red = redChannel(node->output);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                EXPECT_EQ(red[size_t(y * kW + x)], tagsAt(x, y) & c.bit ? 1.0f : 0.0f) << c.tag << " at " << x << ", " << y;
    }
    // Leaves the tags image and the tag map empty for later tests.
    const uint16_t cleared[4] = {0, 0, 0, 0};
    glClearTexImage(currentGBufferSet->materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, cleared);
    FrameTagMap.clear();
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
    // A name missing from FrameTagMap gives an all-zero mask, even though every pixel carries a
    // bit.
    for (const Case& c : {Case{"glow", 1.0f}, Case{"not a tag", 0.0f}}) {
        node->tags.text = c.tag;
        node->Generate(Timestep{});
        // R8 reads back exactly 1.0 or 0.0, so exact comparison holds.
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
    // A marker that is not zero, so an untouched texel would fail the check below.
    glClearTexImage(node->output->glName, 0, GL_RGBA, GL_UNSIGNED_BYTE, &marker);
    // The frame's clear: no surface anywhere.
    const uint32_t noSurface = 0x80000000u;
    glClearTexImage(currentGBufferSet->normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &noSurface);

    node->Generate(Timestep{});

    // With no named texture, the node reads the G-buffer's normal attribute; the fallback record
    // keeps its own name.
    EXPECT_EQ(node->NormalSource(*currentGBufferSet), currentGBufferSet->normalAttribute);
    EXPECT_EQ(node->fallback.name, "dummy texture res");
    // No surface anywhere gives zero in all four channels, alpha included.
    for (uint32_t texel : readTextureRGBA8(node->output->glName))
        ASSERT_EQ(texel, 0u);
}

// Normals written into the G-buffer's blocks (one per output pixel, some
// facing away from the camera, one block without a surface) seen by a
// turned camera: in the camera's space they are the view matrix's rows
// applied to them; with "Worldspace Normal" they are as written.
TEST_F(TextureNodeGL, FromNormalTurnsTheGBufferNormalsIntoTheCamerasSpace)
{
    constexpr int kW = 8, kH = 4;
    auto* node = make<texgenfromnormalfx>("N");
    node->ReplaceOutput(GFXAPI::txtCreate("N:Output", GFXAPI::TEXTURE_2D, kW, kH, GFXAPI::RGBA8));
    const auto normalAt = [](int x, int y) {
        // Unnormalised directions that differ per block. The z term 1.5 - 0.55x turns negative
        // from x = 3 on, giving normals that point away from +z.
        std::array<double, 3> n{double(x) - 3.3, double(y) - 1.2, 1.5 - 0.55 * double(x)};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        return std::array<double, 3>{n[0] / length, n[1] / length, n[2] / length};
    };
    const int blockWidth = GFXAPI::kRenderWidth / kW, blockHeight = GFXAPI::kRenderHeight / kH;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Block (6, 2) gets the no-surface word; every other block gets its encoded normal.
            const uint32_t word = x == 6 && y == 2 ? 0x80000000u : gbufferWordFromNormal(normalAt(x, y));
            glClearTexSubImage(currentGBufferSet->normalAttribute->glName, 0, x * blockWidth, y * blockHeight, 0,
                               blockWidth, blockHeight, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &word);
        }
    }
    Camera turned = frontCamera();
    turned.rotation = {20.0f, -35.0f, 10.0f};
    turned.position = {1.0f, -2.0f, 3.0f};
    // Builds the world matrix from rotation and position; its rigid inverse is the view matrix the
    // expectations use.
    entSetupTransformation(turned);
    Matrix::RigidInverse(turned.world, turned.view);
    const Camera before = currentGBufferSet->camera;
    // The G-buffer's camera is swapped for the turned one and restored at the end.
    deferredSetCamera(turned);

    // 0 asks for normals in the camera's space, 1 for world space as written.
    for (float worldspace : {0.0f, 1.0f}) {
        node->worldspaceNormal.value[0] = worldspace;
        node->Generate(Timestep{});
        const std::vector<uint32_t> out = readTextureRGBA8(node->output->glName);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const uint32_t texel = out[size_t(y * kW + x)];
                if (x == 6 && y == 2) {
                    EXPECT_EQ(texel, 0u);
                    continue;
                }
                const std::array<double, 3> n = normalAt(x, y);
                for (int c = 0; c < 3; ++c) {
                    const Vec3 row = turned.view.Row(c);
                    // Camera space applies only the view matrix's rotation rows, so the camera's
                    // position has no effect on a direction.
                    const double component = worldspace > 0.5f ? n[size_t(c)] : row.x * n[0] + row.y * n[1] + row.z * n[2];
                    // Channel c is byte c of the texel, holding the component mapped from -1..1 to
                    // 0..1. The 2.5 / 255 tolerance allows for rounding in both the G-buffer
                    // encoding and the 8-bit output.
                    EXPECT_NEAR(double((texel >> (8 * c)) & 0xFF) / 255.0, component * 0.5 + 0.5, 2.5 / 255.0)
                        << "world " << worldspace << " at " << x << ", " << y << " channel " << c;
                }
                // Alpha is full on every block with a surface, against 0 on the empty block.
                EXPECT_EQ(texel >> 24, 255u);
            }
        }
    }
    deferredSetCamera(before);
    const uint32_t noSurface = 0x80000000u;
    // Puts back the surface-less normals for later tests.
    glClearTexImage(currentGBufferSet->normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &noSurface);
}

TEST_F(TextureNodeGL, MaskFromDepthKeepsTheBandAroundTheBaseDepth)
{
    constexpr uint32_t kWidth = 12;
    GFXAPI::Texture* depth = GFXAPI::txtCreate("depth ramp", GFXAPI::TEXTURE_2D, kWidth, 1, GFXAPI::DEPTH_COMPONENT32F);
    std::vector<float> stored(kWidth);
    // The same ramp as the FromDepth test on a single row, with column 11 as the background.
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

    // View distances run from about 2 to 9.5 across the columns.
    struct Case {
        const char* what;
        float invert;
        float includeBackground;
        float worldspace;
        float base, range;
        float repeatInterval;  // 0: no repeat
    };
    const Case cases[] = {
        {"world band", 0.0f, 0.0f, 1.0f, 4.0f, 3.0f, 0.0f},
        {"inverted with the background", 1.0f, 1.0f, 1.0f, 4.0f, 3.0f, 0.0f},
        // Mapped from 2 .. 10 to 0 .. 1: 0.3 .. 0.5 is 4.4 .. 6.
        {"mapped band", 0.0f, 0.0f, 0.0f, 0.4f, 0.2f, 0.0f},
        // Bands of width 1 around 3.1, 5.6, 8.1.
        {"repeated world bands", 0.0f, 0.0f, 1.0f, 3.1f, 1.0f, 2.5f},
    };
    // The 2 to 10 range serves the mapped case, which divides (view - 2) by 8.
    node->depthMin.value[0] = 2.0f;
    node->depthMax.value[0] = 10.0f;
    for (const Case& c : cases) {
        node->invert.value[0] = c.invert;
        node->includeBackground.value[0] = c.includeBackground;
        node->worldspaceDepth.value[0] = c.worldspace;
        node->baseDepth.value[0] = c.base;
        node->depthRange.value[0] = c.range;
        // A zero interval means no repeat; a nonzero one turns the repeat on with that spacing.
        node->depthRangeRepeat.value[0] = c.repeatInterval > 0.0f ? 1.0f : 0.0f;
        node->depthRangeRepeatInterval.value[0] = c.repeatInterval;
        node->Generate(Timestep{});
        const std::vector<float> red = redChannel(node->output);
        const double n = camera.nearPlane, f = camera.farPlane;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const double view = 2.0 * n * f / (f + n - stored[x] * (f - n));
            // World cases compare the view distance itself, and the mapped case its place in
            // 2..10: view 4.4 gives 0.3.
            const double d = c.worldspace > 0.5f ? view : (view - 2.0) / 8.0;
            double offset = d - c.base;
            // Folds the offset into the nearest period. With base 3.1 and interval 2.5, view 6.0
            // gives 2.9 - 2.5 × round(1.16) = 0.4, inside the half width 0.5.
            if (c.repeatInterval > 0.0f)
                offset -= c.repeatInterval * std::round(offset / c.repeatInterval);
            // The background column ignores the band and is in only with "include background". The
            // world band holds views from 4 - 1.5 = 2.5 to 5.5.
            const bool inBand =
                stored[x] >= 1.0f ? c.includeBackground > 0.5f : std::abs(offset) <= c.range * 0.5;
            // Inverting comes last, so in the inverted case with the background included, the
            // background texel ends at 0.
            const bool set = c.invert > 0.5f ? !inBand : inBand;
            EXPECT_EQ(red[x], set ? 1.0f : 0.0f) << c.what << " at " << x << ", view depth " << view;
        }
    }
    image->depth = nullptr;
    image->activeCamera = nullptr;
    GFXAPI::txtDestroy(depth);
}

TEST_F(TextureNodeGL, CustomGeneratorDrawsItsDefaultProgramOnTheFirstFrame)
{
    LogCapture log;
    // Capture starts before the node exists, so a rebuild logged at creation would be seen.
    auto* node = make<texgencustomfx>("C");
    // Published at once, handed out only from the first rebuild of the texture.
    ASSERT_NE(node->record, nullptr);
    // Registered under the node's storage name from creation on, while the output pin stays empty
    // until a rebuild.
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("texgencustomfx/C/Color", PinType::Texture), node->record);
    EXPECT_EQ(node->outputPin->payload, nullptr);
    EXPECT_FALSE(log.contains("Rebuild Texture"));
    // Loading the configuration triggers the first rebuild and its log line; creation alone does
    // not.
    node->OnConfigurationLoaded();
    EXPECT_TRUE(log.contains("Rebuild Texture")) << log.dump();
    node->Generate(Timestep{});
    ASSERT_NE(node->output, nullptr);
    EXPECT_EQ(node->output->width, 256u);
    EXPECT_EQ(node->output->height, 256u);
    EXPECT_EQ(node->output->imageType, GFXAPI::RGBA8);
    EXPECT_EQ(node->outputPin->payload, node->record);
    for (uint32_t texel : readTextureRGBA8(node->output->glName)) {
        const int r = int(texel & 0xFF), g = int(texel >> 8 & 0xFF), b = int(texel >> 16 & 0xFF), a = int(texel >> 24);
        // Expected colour: red 1, green 0, blue 0.5 and alpha 1. Since 0.5 × 255 = 127.5 may round
        // to 127 or 128, blue is allowed ±1.
        ASSERT_TRUE(r == 255 && g == 0 && std::abs(b - 128) <= 1 && a == 255) << std::hex << texel;
    }
}

// The block's fields and the texture coordinate, which follows the
// texture's rows and columns ((texel + 0.5) / size, as the other nodes read
// theirs), on an output of another width than height in a float format.
TEST_F(TextureNodeGL, CustomGeneratorProgramsSeeTheBlockAndTheTexturesCoordinate)
{
    auto* node = make<texgencustomfx>("C");
    // Type 1 selects RGBA16F, so values above 1, such as 40, read back intact.
    node->type.value[0] = 1.0f;  // RGBA16F
    node->width.value[0] = 6.0f;
    node->height.value[0] = 4.0f;
    // The single notice for the width also picks up the new height, as the 6 x 4 readback shows.
    node->OnParameterChanged(&node->width);
    node->param1.value[0] = 2.5f;
    node->param2.value[0] = 40.0f;
    // Everything before "void main" in the default text, including the parameter block's
    // declaration, so each case supplies only its main.
    const std::string header(texgencustomfx::DefaultFragmentText().substr(
        0, texgencustomfx::DefaultFragmentText().find("void main")));
    struct Case {
        const char* body;
        std::array<float, 4> (*expected)(int x, int y);
    };
    const Case cases[] = {
        {"void main() { outColor = vec4(params.resolution, params.param1, params.param2); }",
         [](int, int) { return std::array<float, 4>{6.0f, 4.0f, 2.5f, 40.0f}; }},
        {"void main() { outColor = vec4(params.resolutionInv, vTexcoord0); }",
         [](int x, int y) {
             // Texture coordinates at texel centres: column 0 gives 0.5 / 6 ≈ 0.083, and row 3
             // gives 3.5 / 4 = 0.875.
             return std::array<float, 4>{1.0f / 6.0f, 0.25f, (x + 0.5f) / 6.0f, (y + 0.5f) / 4.0f};
         }},
    };
    ASSERT_NE(header.find("TexGenCustomParamsBuffer"), std::string::npos);
    for (const Case& c : cases) {
        node->program.text = header + c.body + "\n";
        node->OnParameterChanged(&node->program);
        // One run more than kRebuildDelay, so the delayed build has happened and drawn before the
        // readback.
        for (int frame = 0; frame <= texgencustomfx::kRebuildDelay; ++frame)
            node->Generate(Timestep{});
        // A compile error would leave the old picture, so it is ruled out before the values are
        // compared.
        ASSERT_EQ(node->shader->error, 0) << c.body;
        const std::vector<float> out = rgbaFloats(node->output);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const std::array<float, 4> expected = c.expected(x, y);
                // The tolerance is relative for values above 1, such as 40, and absolute below.
                for (size_t i = 0; i < 4; ++i)
                    EXPECT_NEAR(out[size_t((y * 6 + x) * 4) + i], expected[i], 2e-3f * std::max(1.0f, expected[i]))
                        << c.body << " at " << x << ", " << y << " channel " << i;
            }
        }
    }
}

// The ramp as uploaded: every channel of texel i is the curve at t = i / 255
// (Bezier) or the step of i / 64; "Scale" and "Base Value" are not read.
TEST_F(TextureNodeGL, FourPointRampUploadsTheCurveIntoEveryChannel)
{
    auto* node = make<texgen4pointrampfx>("R");
    const double v[4] = {-0.8, 0.6, -0.2, 0.9};
    // Values of both signs, so neither the steps nor the curve could pass if clamped to 0..1.
    for (auto [cvar, value] : {std::pair{&node->v0, v[0]}, {&node->v1, v[1]}, {&node->v2, v[2]}, {&node->v3, v[3]}})
        cvar->value[0] = float(value);
    // Scale and base value are set far from neutral, so any use of them would show.
    node->scale.value[0] = 3.0f;
    node->baseValue.value[0] = -2.0f;
    for (float mode : {0.0f, 2.0f}) {
        node->interpolationType.value[0] = mode;
        node->Generate(Timestep{});
        const std::vector<float> texels = rgbaFloats(node->output);
        ASSERT_EQ(texels.size(), 256u * 4u);
        for (int i = 0; i < 256; ++i) {
            const double t = i / 255.0;
            // Mode 0: texel i is v[i / 64]. Mode 2: the cubic Bezier at t = i / 255, so texel 255
            // is v3 = 0.9.
            const double expected = mode == 0.0f ? v[i / 64]
                                                  : std::pow(1 - t, 3) * v[0] + 3 * t * std::pow(1 - t, 2) * v[1] +
                                                        3 * t * t * (1 - t) * v[2] + t * t * t * v[3];
            // All four channels hold the same value.
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(texels[size_t(i * 4 + c)], expected, 1e-5) << "mode " << mode << " texel " << i;
        }
    }
}

TEST_F(TextureNodeGL, CustomGeneratorRebuildsFiftyFramesAfterTheLastEditAndKeepsThePictureOnFailure)
{
    LogCapture log;
    auto* node = make<texgencustomfx>("C");
    // A width of 0 is raised to 1, both in the parameter and in the remade output.
    node->width.value[0] = 0.0f;
    node->height.value[0] = 4.0f;
    node->OnParameterChanged(&node->width);
    EXPECT_EQ(node->width.value[0], 1.0f);
    EXPECT_EQ(node->output->width, 1u);
    node->width.value[0] = 8.0f;
    node->OnParameterChanged(&node->width);
    // The stored record follows the remade texture.
    EXPECT_EQ(node->record->object, node->output);
    node->Generate(Timestep{});
    // The first texel under the default program, kept to show that the picture survives edits not
    // yet built.
    const uint32_t magenta = readTextureRGBA8(node->output->glName)[0];

    // The default colour literal is 24 characters long, so the replacement swaps exactly that
    // literal for green. The note line renames Param1's label, with both spaces kept.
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
    // The fifty-run wait restarts from this edit.
    edit(green);
    log.clear();
    // Runs 1 to 49 after the edit: no compile, and the old picture stays.
    for (int frame = 1; frame < 50; ++frame)
        node->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader for <C>"), 0);
    EXPECT_EQ(readTextureRGBA8(node->output->glName)[0], magenta);
    // The 50th run compiles and draws green.
    node->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader for <C>"), 1);
    EXPECT_EQ(readTextureRGBA8(node->output->glName)[0], rgba(0, 255, 0, 255));
    EXPECT_EQ(node->param1.label, "Wave  speed");

    edit("#version 460\nvoid main() { this is not glsl }\n");
    for (int frame = 0; frame < 50; ++frame)
        node->Generate(Timestep{});
    // The broken program is still compiled once its wait is over, which makes the second compile.
    // Its text has no note, so the label is cleared, while the green picture stays.
    EXPECT_EQ(log.count("Compiled shader for <C>"), 2);
    EXPECT_EQ(node->param1.label, "");
    EXPECT_EQ(readTextureRGBA8(node->output->glName)[0], rgba(0, 255, 0, 255));
    // A failed build waits for the next edit.
    node->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader for <C>"), 2);
}

TEST_F(TextureNodeGL, MergeAddsTwoScaledSourcesAndTheNextReaderSeesThisFramesResult)
{
    // Two sources of different sizes; the output takes the first one's 16 x 8.
    auto* first = new TextureSource("first", constantTexture("first", 16, 8, {0.25f, 0.5f, 0.75f, 1.0f}));
    auto* second = new TextureSource("second", constantTexture("second", 4, 4, {0.5f, 0.25f, 0.0f, 0.5f}));
    scope.project->components->push_back(first);
    scope.project->components->push_back(second);
    auto* merge = make<texprocessmergefx>("M");
    link(merge, merge->sourceInput, first);
    ASSERT_NE(merge->output, nullptr);
    EXPECT_EQ(merge->output->width, 16u);
    EXPECT_EQ(merge->output->height, 8u);
    EXPECT_EQ(merge->output->imageType, GFXAPI::RGBA16F);

    merge->operation.value[0] = 1.0f;  // "Add"
    merge->source1Factor.value[0] = 2.0f;
    merge->source1Base.value[0] = 0.125f;
    merge->source2Factor.value[0] = 0.5f;
    merge->Generate(Timestep{});  // no second source yet: nothing runs
    link(merge, merge->source2Input, second);
    merge->Generate(Timestep{});

    // Source 1 is scaled by 2 plus 0.125, and source 2 by 0.5 with no base: channel 0 is 0.25 × 2
    // + 0.125 + 0.5 × 0.5 = 0.875.
    const float expected[4] = {0.625f + 0.25f, 1.125f + 0.125f, 1.625f, 2.125f + 0.25f};
    // A later reader in the frame; unit 0 without the dispatch's sampler object.
    glBindSampler(0, 0);
    // Samples one point through the deferred pass's render state; it must already hold this
    // frame's result.
    GFXAPI::renderStatePush(deferredPassRenderState());
    const std::array<float, 4> sampled = sampleTexture(merge->output->glName, 0.3f, 0.7f);
    GFXAPI::renderStatePop();
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(sampled[c], expected[c], 2e-3) << c;
    const std::vector<float> texels = rgbaFloats(merge->output);
    for (size_t i = 0; i < texels.size(); ++i)
        ASSERT_NEAR(texels[i], expected[i % 4], 2e-3) << i;

    // Its own output as the second source: this frame adds last frame's result.
    merge->useOutputAsSource2.value[0] = 1.0f;
    merge->source2Factor.value[0] = 1.0f;
    merge->Generate(Timestep{});
    const std::vector<float> fed = rgbaFloats(merge->output);
    // Channel 3 becomes 2.125 + 2.375 = 4.5. The tolerance doubles as the values grow.
    for (size_t i = 0; i < fed.size(); ++i)
        ASSERT_NEAR(fed[i], expected[i % 4] + (0.625f + 0.5f * float(i % 4)), 4e-3) << i;

    // With nothing on "txt color 2" it runs all the same.
    merge->source2Input->connections.clear();
    merge->OnInputDisconnected(merge->source2Input->id);
    merge->Generate(Timestep{});
    const std::vector<float> again = rgbaFloats(merge->output);
    // useOutputAsSource2 is still on, so the run adds source 1's term again: channel 3 goes from
    // 4.5 to 6.625.
    for (size_t i = 0; i < again.size(); ++i)
        ASSERT_NEAR(again[i], fed[i] + (0.625f + 0.5f * float(i % 4)), 8e-3) << i;
}

// An edit of any parameter refreshes the output, remade only when "Type" or
// "Export" ask for it, and rebuilds the program only with a remade output;
// the first source's link going destroys the output and tells its readers.
TEST_F(TextureNodeGL, MergeFollowsItsFirstSourceAndRebuildsOnlyWithANewOutput)
{
    auto* first = new TextureSource("first", constantTexture("first", 16, 8, {0.25f, 0.5f, 0.75f, 1.0f}));
    scope.project->components->push_back(first);
    auto* merge = make<texprocessmergefx>("M");
    auto* consumer = new TextureConsumer();
    scope.project->components->push_back(consumer);
    // The consumer reads the merge output, to count the notices it gets when that output goes.
    consumer->input->connections.push_back(merge->outputPin->id);
    link(merge, merge->sourceInput, first);
    // Using the output as source 2 lets the node run with only one source linked.
    merge->useOutputAsSource2.value[0] = 1.0f;
    merge->Generate(Timestep{});
    ASSERT_NE(merge->shader, nullptr);
    // A zero countdown: no rebuild is pending after the first run.
    EXPECT_EQ(merge->countdown, 0);
    const GFXAPI::Texture* made = merge->output;

    // An operation reaches the program through the block: no rebuild.
    const ShaderProgram* built = merge->shader;
    merge->operation.value[0] = 2.0f;
    // The operation reaches the program through the parameter block, so this edit keeps the output
    // and schedules no rebuild.
    merge->OnParameterChanged(&merge->operation);
    EXPECT_EQ(merge->output, made);
    EXPECT_EQ(merge->countdown, 0);
    merge->Generate(Timestep{});
    EXPECT_EQ(merge->shader, built);

    // Type 3 remakes the output as R8, and the remade output sets a countdown of 1 for the
    // program.
    merge->type.value[0] = 3.0f;  // "Override as R8"
    merge->OnParameterChanged(&merge->type);
    ASSERT_NE(merge->output, nullptr);
    EXPECT_EQ(merge->output->imageType, GFXAPI::R8);
    EXPECT_EQ(merge->countdown, 1);
    EXPECT_EQ(merge->outputPin->payload, nullptr);  // not exported

    const int heard = consumer->changes;
    merge->sourceInput->connections.clear();
    // Losing the first source destroys the output and notifies the reader exactly once.
    merge->OnInputDisconnected(merge->sourceInput->id);
    EXPECT_EQ(merge->output, nullptr);
    EXPECT_EQ(merge->outputPin->payload, nullptr);
    EXPECT_EQ(consumer->changes, heard + 1);
}

// Each operation with unequal factors and bases, so that a swapped source,
// factor or base, or one operation for another, changes the result; source 2
// once of the output's size (its texel fetched) and once smaller (filtered).
TEST_F(TextureNodeGL, MergeEachOperationOnTwoConstantSourcesAsWorkedOutHere)
{
    using Rgba = std::array<float, 4>;
    const Rgba one{0.25f, 0.5f, 0.75f, 1.0f};
    const Rgba two{0.5f, -0.25f, 1.5f, 0.125f};
    auto* first = new TextureSource("first", constantTexture("first", 16, 8, one));
    auto* sameSize = new TextureSource("same size", constantTexture("same size", 16, 8, two));
    // Source 2 is first the output's size, then a smaller 4 x 2 texture. Both are constant, so
    // filtering cannot change the value.
    auto* smaller = new TextureSource("smaller", constantTexture("smaller", 4, 2, two));
    for (EngineComponent* source : {static_cast<EngineComponent*>(first), static_cast<EngineComponent*>(sameSize),
                                    static_cast<EngineComponent*>(smaller)})
        scope.project->components->push_back(source);
    auto* merge = make<texprocessmergefx>("M");
    link(merge, merge->sourceInput, first);
    merge->source1Factor.value[0] = 1.5f;
    merge->source1Base.value[0] = -0.125f;
    merge->source2Factor.value[0] = -0.75f;
    merge->source2Base.value[0] = 0.375f;
    // A scale of 3 on source 2 changes which texels are read, but not their constant value.
    merge->source2Scale.value[0] = 3.0f;

    const auto a = [&](int c) { return one[size_t(c)] * 1.5f - 0.125f; };
    // Worked for channel 1: a = 0.5 × 1.5 - 0.125 = 0.625 and b(-0.25) = 0.1875 + 0.375 = 0.5625,
    // so add gives 1.1875 and multiply gives 0.3515625.
    const auto b = [&](float value) { return value * -0.75f + 0.375f; };
    struct Case {
        const char* what;
        float operation;
        bool ownOutput;
        float (*combine)(float a, float b);
    };
    const Case cases[] = {
        {"replace", 0.0f, false, [](float x, float) { return x; }},
        {"add", 1.0f, false, [](float x, float y) { return x + y; }},
        {"multiply", 2.0f, false, [](float x, float y) { return x * y; }},
        {"add to the last output", 1.0f, true, [](float x, float y) { return x + y; }},
        {"multiply by the last output", 2.0f, true, [](float x, float y) { return x * y; }},
        // Outside the list: truncated into the block, drawn as "Replace".
        {"operation 3.5", 3.5f, false, [](float x, float) { return x; }},
        {"operation -1.5", -1.5f, false, [](float x, float) { return x; }},
    };
    for (TextureSource* second : {sameSize, smaller}) {
        // The old link is dropped before the next source goes on source 2.
        merge->source2Input->connections.clear();
        link(merge, merge->source2Input, second);
        // Reset for each source: the new link may build a new program, which every operation must
        // then keep.
        const ShaderProgram* built = nullptr;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " with source 2 \"" + second->name + "\"");
            merge->operation.value[0] = c.operation;
            merge->useOutputAsSource2.value[0] = c.ownOutput ? 1.0f : 0.0f;
            // The block takes the operation truncated toward zero: 3.5 becomes 3 and -1.5 becomes
            // -1.
            EXPECT_EQ(merge->FillParams(nullptr, nullptr).operation, int32_t(c.operation));
            // Last run's output, which is source 2 in the own-output cases.
            const std::vector<float> before = rgbaFloats(merge->output);
            merge->Generate(Timestep{});
            // Built once after the link; operations reach it through the block.
            if (!built)
                built = merge->shader;
            EXPECT_EQ(merge->shader, built);
            const std::vector<float> out = rgbaFloats(merge->output);
            for (size_t i = 0; i < out.size(); ++i) {
                const int channel = int(i % 4);
                // The own-output cases apply b to last run's texel at the same place.
                const float source2 = c.ownOutput ? before[i] : two[size_t(channel)];
                const float expected = c.combine(a(channel), b(source2));
                ASSERT_NEAR(out[i], expected, 2e-3f * std::max(1.0f, std::abs(expected))) << "texel value " << i;
            }
        }
    }
}

// Every texel different: a source of the output's size at scale 1 gives each
// pixel its own texel; at scale (2, 1) pixel x reads texel 2x + 1/2 (repeating),
// halfway between two texels.
TEST_F(TextureNodeGL, MergeReadsEachTexelAtScaleOneAndFiltersAtOtherScales)
{
    constexpr uint32_t kWidth = 8, kHeight = 2;
    std::vector<float> pattern(kWidth * kHeight * 4);
    // Each texel's four channels hold its index over 16, from 0 to 0.9375, all exact in RGBA16F.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = float(i / 4) / 16.0f;
    GFXAPI::Texture* texture = GFXAPI::txtCreate("pattern", GFXAPI::TEXTURE_2D, kWidth, kHeight, GFXAPI::RGBA16F);
    glTextureSubImage2D(texture->glName, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pattern.data());
    auto* source = new TextureSource("pattern", texture);
    scope.project->components->push_back(source);
    auto* merge = make<texprocessmergefx>("M");
    link(merge, merge->sourceInput, source);
    link(merge, merge->source2Input, source);
    merge->operation.value[0] = 1.0f;  // "Add"
    // Source 2 has zero weight, so the output is source 1 alone.
    merge->source2Factor.value[0] = 0.0f;
    const auto texel = [&](uint32_t x, uint32_t y) { return pattern[(y * kWidth + x) * 4]; };

    // At scale 1 on both sources, each output pixel gets exactly its own texel.
    merge->Generate(Timestep{});
    std::vector<float> texels = rgbaFloats(merge->output);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            ASSERT_NEAR(texels[(y * kWidth + x) * 4], texel(x, y), 1e-3) << x << "," << y;

    // Each source scaled while the other stays at scale 1 and adds nothing:
    // each is judged by its own scale.
    struct Case {
        Cvar* scaled;
        Cvar* silentFactor;
    };
    const Case cases[] = {{&merge->source1Scale, &merge->source2Factor},
                          {&merge->source2Scale, &merge->source1Factor}};
    for (const Case& c : cases) {
        // Factors and scales go back to 1 for each case, undoing the previous case's scale of 2
        // and factor of 0.
        merge->source1Factor.value[0] = merge->source2Factor.value[0] = 1.0f;
        merge->source1Scale.value[0] = merge->source2Scale.value[0] = 1.0f;
        c.scaled->value[0] = 2.0f;
        c.silentFactor->value[0] = 0.0f;
        merge->Generate(Timestep{});
        texels = rgbaFloats(merge->output);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t left = (2 * x) % kWidth;
                // At scale 2, pixel x reads halfway between texels 2x and 2x + 1, wrapping past 8.
                // Pixel 5 of row 0 reads (2 + 3) / 2 / 16 = 0.15625.
                const float expected = 0.5f * (texel(left, y) + texel((left + 1) % kWidth, y));
                ASSERT_NEAR(texels[(y * kWidth + x) * 4], expected, 2e-3)
                    << (c.scaled == &merge->source1Scale ? "source 1 " : "source 2 ") << x << "," << y;
            }
        }
    }
}

TEST_F(TextureNodeGL, CustomModifierRunsItsDefaultProgramOverAnRgbSourceAndExportsOnRequest)
{
    constexpr uint32_t kWidth = 7, kHeight = 3;  // not a multiple of the tile
    GFXAPI::Texture* rgb = GFXAPI::txtCreate("rgb", GFXAPI::TEXTURE_2D, kWidth, kHeight, GFXAPI::RGB8);
    std::vector<uint8_t> pixels(kWidth * kHeight * 3);
    // Bytes i × 5, cut to 8 bits, so neighbouring bytes differ.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 5);
    // Rows of 7 × 3 = 21 bytes are not a multiple of 4, so the unpack alignment is 1 for this
    // upload and 4 afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTextureSubImage2D(rgb->glName, 0, 0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Marks the source as loaded from a file; after a run, the exported output carries the mark
    // too.
    rgb->fromFile = true;
    auto* source = new TextureSource("png", rgb);
    scope.project->components->push_back(source);
    auto* modifier = make<texprocesscustomfx>("C");
    auto* consumer = new TextureConsumer();
    scope.project->components->push_back(consumer);
    consumer->input->connections.push_back(modifier->outputPin->id);

    link(modifier, modifier->sourceInput, source);
    ASSERT_NE(modifier->output, nullptr);
    EXPECT_EQ(modifier->output->imageType, GFXAPI::RGBA8);  // "Inherit" of RGB8
    EXPECT_EQ(modifier->outputPin->payload, nullptr);       // not exported
    EXPECT_TRUE(modifier->IsDependencyOnly());
    // Drawn with the default program, since none has been edited in.
    modifier->Generate(Timestep{});
    std::vector<uint32_t> texels = readTextureRGBA8(modifier->output->glName);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        const uint32_t r = pixels[i * 3];
        // The source's red ends up in all four channels.
        ASSERT_EQ(texels[i], rgba(uint8_t(r), uint8_t(r), uint8_t(r), uint8_t(r))) << i;
    }

    modifier->exportOutput.value[0] = 1.0f;
    // Turning export on registers the record under the node's storage name, puts it on the pin and
    // tells the reader once.
    modifier->OnParameterChanged(&modifier->exportOutput);
    ASSERT_NE(modifier->record, nullptr);
    EXPECT_EQ(modifier->outputPin->payload, modifier->record);
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("texprocesscustomfx/C/Color", PinType::Texture),
              modifier->record);
    EXPECT_EQ(consumer->changes, 1);
    modifier->Generate(Timestep{});
    EXPECT_TRUE(modifier->output->fromFile);

    // The source goes: the output and its record go, and the consumer hears of it.
    ResourceRecord* record = modifier->record;
    // The record is kept from before the disconnect, to check that it is emptied when the source
    // goes.
    modifier->sourceInput->connections.clear();
    modifier->OnInputDisconnected(modifier->sourceInput->id);
    EXPECT_EQ(modifier->output, nullptr);
    EXPECT_EQ(modifier->outputPin->payload, nullptr);
    EXPECT_EQ(record->object, nullptr);
    // The record's name is no longer found in storage.
    EXPECT_EQ(CurrentStorage->Find("texprocesscustomfx/C/Color"), nullptr);
    EXPECT_EQ(consumer->changes, 2);
    modifier->Generate(Timestep{});  // nothing to do, no crash
}

// A program of the user's: each parameter where the block declares it, the
// size, and the source's texel.
TEST_F(TextureNodeGL, CustomModifierProgramsSeeEveryParameterAndTheSource)
{
    constexpr uint32_t kW = 6, kH = 4;
    std::vector<float> pattern;
    // Red holds 0.125 × texel index, so each texel is distinct; alpha is 1.
    for (uint32_t i = 0; i < kW * kH; ++i)
        pattern.insert(pattern.end(), {0.125f * float(i), 0.0f, 0.0f, 1.0f});
    GFXAPI::Texture* texture = GFXAPI::txtCreate("pattern", GFXAPI::TEXTURE_2D, kW, kH, GFXAPI::RGBA16F);
    glTextureSubImage2D(texture->glName, 0, 0, 0, kW, kH, GL_RGBA, GL_FLOAT, pattern.data());
    auto* source = new TextureSource("pattern", texture);
    scope.project->components->push_back(source);
    auto* modifier = make<texprocesscustomfx>("C");
    link(modifier, modifier->sourceInput, source);
    const float params[4] = {0.5f, -1.5f, 2.25f, 7.0f};
    Cvar* cvars[4] = {&modifier->param1, &modifier->param2, &modifier->param3, &modifier->param4};
    for (int i = 0; i < 4; ++i)
        cvars[i]->value[0] = params[i];
    const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    std::copy(color, color + 4, modifier->paramColor.value);

    // The program text up to "void main", including the parameter block, reused by each case.
    const std::string header = modifier->program.text.substr(0, modifier->program.text.find("void main"));
    struct Case {
        const char* body;
        std::array<float, 4> (*expected)(uint32_t i);
    };
    // In the second case, paramColor is added to the source's red and the size: texel 3 gives (0.1
    // + 0.375, 0.2 + 6, 0.3 + 4, 0.4).
    const Case cases[] = {
        {"imageStore(imDest, p, vec4(texture_process_params.param1, texture_process_params.param2,\n"
         "    texture_process_params.param3, texture_process_params.param4));",
         [](uint32_t) { return std::array<float, 4>{0.5f, -1.5f, 2.25f, 7.0f}; }},
        {"imageStore(imDest, p, texture_process_params.param_color + vec4(texelFetch(sSource, p, 0).r,\n"
         "    float(texture_process_params.width), float(texture_process_params.height), 0.0));",
         [](uint32_t i) { return std::array<float, 4>{0.1f + 0.125f * float(i), 6.2f, 4.3f, 0.4f}; }},
    };
    ASSERT_NE(header.find("TextureProcessParamsBuffer"), std::string::npos);
    for (const Case& c : cases) {
        modifier->program.text = header + "void main() {\n ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n " + c.body +
                                 "\n}\n";
        modifier->OnParameterChanged(&modifier->program);
        // One run more than kRebuildDelay, so the edit is built before the readback.
        for (int frame = 0; frame <= TextureModifierComponent::kRebuildDelay; ++frame)
            modifier->Generate(Timestep{});
        const std::vector<float> out = rgbaFloats(modifier->output);
        for (uint32_t i = 0; i < kW * kH; ++i)
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(out[i * 4 + k], c.expected(i)[k], 4e-3f) << c.body << " texel " << i << " channel " << k;
    }

    // Two edits 10 runs apart: one build, in the 50th run after the second.
    LogCapture log;
    // A notice with unchanged text still counts as an edit and starts the wait.
    modifier->OnParameterChanged(&modifier->program);
    for (int frame = 0; frame < 10; ++frame)
        modifier->Generate(Timestep{});
    modifier->OnParameterChanged(&modifier->program);
    // 49 runs after the second edit. The first edit's wait would have ended within them, yet
    // nothing compiles, so the second edit restarted it.
    for (int frame = 1; frame < TextureModifierComponent::kRebuildDelay; ++frame)
        modifier->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader from:<"), 0) << log.dump();
    modifier->Generate(Timestep{});
    EXPECT_EQ(log.count("Compiled shader from:<"), 1) << log.dump();
}

// A program that includes a file: the file is watched for the built program,
// which keeps the defines it was built with.
TEST_F(TextureNodeGL, CustomModifierProgramsWatchTheirIncludedFiles)
{
    TempDir assets;
    // The included file sits in a temporary assets folder, which serves as the assets base for the
    // rest of the test.
    assets.write("shaders/tint.glsl", "const float kTint = 0.5;\n");
    ScopedAssetsBase assetsBase(assets.path());
    auto* source = new TextureSource("source", constantTexture("source", 8, 8, {1.0f, 1.0f, 1.0f, 1.0f}));
    scope.project->components->push_back(source);
    auto* modifier = make<texprocesscustomfx>("C");
    link(modifier, modifier->sourceInput, source);
    const std::string header = modifier->program.text.substr(0, modifier->program.text.find("void main"));
    // Set without a change notice; the single Generate that follows builds the program and draws.
    modifier->program.text = header +
                             "#include <shaders/tint.glsl>\n"
                             "void main() { imageStore(imDest, ivec2(gl_GlobalInvocationID.xy), vec4(kTint)); }\n";
    modifier->Generate(Timestep{});
    ASSERT_NE(modifier->shader, nullptr);
    ASSERT_EQ(modifier->shader->error, 0);
    // 0.5 comes from the included constant, so the include was resolved.
    EXPECT_EQ(rgbaFloats(modifier->output)[0], 0.5f);
    // Already watched for this program.
    EXPECT_FALSE(resRegister("shaders/tint.glsl", modifier->shader, shaderReloadCallback));
    // The source is RGBA16F, and the built program keeps the format define it was built with.
    EXPECT_EQ(modifier->shader->defines.at("OUTPUT_FORMAT"), "rgba16f");
}

namespace {

// Capture that delivers, at its start, 1024 samples of a full-scale sine of
// 10 cycles.
class SineSource : public AudioCaptureSource {
public:
    bool Start(AudioLoopbackRing* ring) override
    {
        std::vector<float> stereo;
        for (int i = 0; i < 1024; ++i) {
            const float s = float(std::sin(2.0 * std::numbers::pi * 10.0 * i / 1024.0));
            stereo.insert(stereo.end(), {s, s});
        }
        // One push at start and nothing after, so every frame's spectrum is the same.
        ring->PushStereo(stereo.data(), 1024);
        return true;
    }
};

}  // namespace

TEST_F(TextureNodeGL, LoopbackSpectrumScrollsUpOneRowPerFrame)
{
    // Starts from no capture, and installs the sine source for the ring the nodes open.
    audioLoopbackReset();
    audioLoopbackSetSource(std::make_unique<SineSource>());
    auto* node = make<texgenloopbackfx>("L");
    EXPECT_EQ(node->output->width, 512u);
    EXPECT_EQ(node->output->imageType, GFXAPI::R16F);
    // Preview only, without the square-preview flag that the resource texture node sets.
    EXPECT_EQ(node->outputPin->flags, uint32_t(PinFlagPreview));
    EXPECT_EQ(node->outputPin->payload, nullptr);  // until the output is rebuilt
    node->width.value[0] = 16.0f;
    node->height.value[0] = 0.0f;
    // A height of 0 is raised to 1 in the parameter.
    node->OnParameterChanged(&node->width);
    EXPECT_EQ(node->height.value[0], 1.0f);
    node->height.value[0] = 3.0f;
    node->OnParameterChanged(&node->height);
    ASSERT_EQ(node->output->width, 16u);
    // The remade output is now on the record, and the record is on the pin.
    EXPECT_EQ(node->record->object, node->output);
    EXPECT_EQ(node->outputPin->payload, node->record);

    node->Generate(Timestep{});
    std::vector<float> rows = redChannel(node->output);
    // Row 0 holds the newest spectrum, with the values the ring test found: 127.9 at bin 10 and 64
    // beside it. Row 1 is still empty.
    EXPECT_NEAR(rows[10], 127.9f, 0.1f);
    EXPECT_NEAR(rows[9], 64.0f, 0.1f);
    EXPECT_EQ(rows[16 + 10], 0.0f);
    node->Generate(Timestep{});
    rows = redChannel(node->output);
    // One frame later that spectrum has moved to row 1, and row 2 is still empty.
    EXPECT_NEAR(rows[16 + 10], 127.9f, 0.1f);
    EXPECT_EQ(rows[2 * 16 + 10], 0.0f);

    // Another generator reads the same capture: its newest row is the same.
    auto* other = make<texgenloopbackfx>("L2");
    // The second node's newest row matches the first node's bin for bin, since both read the one
    // ring.
    other->Generate(Timestep{});
    const std::vector<float> otherRows = redChannel(other->output);
    for (size_t bin = 0; bin < 16; ++bin)
        EXPECT_EQ(otherRows[bin], rows[bin]) << bin;

    // "R8" writes no rows: the texture stays black.
    node->type.value[0] = 0.0f;
    // Type 0 remakes the output as R8, which ScrollHistory leaves untouched.
    node->OnParameterChanged(&node->type);
    EXPECT_EQ(node->output->imageType, GFXAPI::R8);
    node->Generate(Timestep{});
    for (float value : redChannel(node->output))
        ASSERT_EQ(value, 0.0f);
    // Leaves no capture for later tests.
    audioLoopbackReset();
}

// A node's work is one pass entry without dependencies, appended when it is
// updated: the frame runs it after every entry the scene player registered,
// in evaluation order, whatever it links to or reads. A material drawn in the
// frame reads the texture the node made in the frame before.
TEST_F(TextureNodeGL, EveryNodesWorkRunsAfterTheScenePlayersPassesInEvaluationOrder)
{
    // A player with two function stages and a geometry pass, added ahead of every node.
    auto* player = new StagePlayer("Player", {Renderer::RenderBegin, Renderer::Composite}, {Renderer::Geometry});
    scope.project->components->push_back(player);
    auto* mesh = new EvalComponent("Mesh", nullptr, true);
    mesh->emitsItem = true;
    scope.project->components->push_back(mesh);
    auto* ramp = make<texgen4pointrampfx>("Ramp");
    auto* depth = make<texgenfromdepthfx>("Depth");
    // A plain source rather than a node: it is never updated and adds no entry.
    auto* file = new TextureSource("file", constantTexture("file", 4, 4, {1.0f, 0.0f, 0.0f, 1.0f}));
    file->record.path = "textures/file.png";
    scope.project->components->push_back(file);
    auto* rampTint = make<texprocesscustomfx>("RampTint");
    link(rampTint, rampTint->sourceInput, ramp);
    auto* depthTint = make<texprocesscustomfx>("DepthTint");
    link(depthTint, depthTint->sourceInput, depth);
    auto* fileAndRamp = make<texprocessmergefx>("FileAndRamp");
    link(fileAndRamp, fileAndRamp->sourceInput, file);
    link(fileAndRamp, fileAndRamp->source2Input, rampTint);

    // Updated as the evaluation does it: what a node links first.
    RenderList list;
    // The mesh's update adds no function entry; the list ends with exactly the five nodes'
    // entries.
    mesh->Update(list, Timestep{});
    // Sources come before their readers: ramp before the tint that reads it, and the tint before
    // the merge that reads that.
    const std::vector<TextureNodeComponent*> nodes = {ramp, rampTint, fileAndRamp, depth, depthTint};
    for (TextureNodeComponent* node : nodes)
        node->Update(list, Timestep{});
    ASSERT_EQ(list.functions.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(list.functions[i].owner, nodes[i]);
        EXPECT_TRUE(list.functions[i].dependencies.empty()) << nodes[i]->name;
    }

    std::vector<RenderItemPass> ordered;
    // The expected order puts every node after the player's and the mesh's entries, and keeps the
    // nodes in the order they were updated.
    build_render_item_order(ordered, *CurrentComponents, list);
    describe_render_item_passes(ordered);
    EXPECT_EQ(RenderPassDescriptions, (std::vector<std::string>{
                                          "RFI:Player / RenderBegin",
                                          "RFI:Player / Composite",
                                          "RPI:Mesh / Geometry   0 0 0",
                                          "RFI:Ramp / Function",
                                          "RFI:RampTint / Function",
                                          "RFI:FileAndRamp / Function",
                                          "RFI:Depth / Function",
                                          "RFI:DepthTint / Function",
                                      }));
}

// On its first frame a node's texture has never been made, and the frame's
// draws (before its entry) would read nothing: that frame's Update makes it
// at once. Later frames leave the work to the entry alone.
TEST_F(TextureNodeGL, ANodesFirstUpdateMakesItsTextureBeforeTheFramesDraws)
{
    auto* ramp = make<texgen4pointrampfx>("Ramp");
    // Mode 0 with 0.5 everywhere, so every texel is 0.5 once drawn.
    ramp->interpolationType.value[0] = 0.0f;  // steps
    for (Cvar* value : {&ramp->v0, &ramp->v1, &ramp->v2, &ramp->v3})
        value->value[0] = 0.5f;
    const float cleared[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Cleared, so a value of 0.5 shows that something drew in this frame.
    glClearTexImage(ramp->output->glName, 0, GL_RGBA, GL_FLOAT, cleared);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        RenderList list;
        ramp->Update(list, Timestep{});
        ASSERT_EQ(list.functions.size(), 1u);
        // On frame 0, Update itself has drawn. On frame 1, the texture stays cleared until the
        // entry runs.
        EXPECT_EQ(rgbaFloats(ramp->output)[0], frame == 0 ? 0.5f : 0.0f);
        // Cleared again, so the next check sees only the entry's own drawing.
        glClearTexImage(ramp->output->glName, 0, GL_RGBA, GL_FLOAT, cleared);
        list.functions[0].callback(nullptr, Timestep{});
        EXPECT_EQ(rgbaFloats(ramp->output)[0], 0.5f);
        // Cleared for the next frame, so a leftover 0.5 cannot pass for frame 1's Update.
        glClearTexImage(ramp->output->glName, 0, GL_RGBA, GL_FLOAT, cleared);
    }
}

// A node deleted and added again builds its program again from the same text:
// every stage is a stage-cache hit, with no compile (no "Compiling shader"
// line) and no new GL shader; a compute program keeps its linked GL program.
TEST_F(TextureNodeGL, ANodeDeletedAndAddedAgainBuildsItsProgramWithoutGLWork)
{
    auto* source = new TextureSource("source", constantTexture("source", 4, 4, {0.25f, 0.5f, 0.75f, 1.0f}));
    scope.project->components->push_back(source);
    struct Kind {
        const char* name;
        bool compute;
    };
    // A generator, whose program has two stages, and a compute modifier, whose program has one.
    for (const Kind& kind : {Kind{"generator", false}, Kind{"modifier", true}}) {
        SCOPED_TRACE(kind.name);
        // Both calls use the same name and default program, so the second build has the same
        // source text.
        const auto add = [&]() -> TextureNodeComponent* {
            TextureNodeComponent* node = nullptr;
            if (kind.compute) {
                auto* modifier = make<texprocesscustomfx>("Tint");
                link(modifier, modifier->sourceInput, source);
                node = modifier;
            } else {
                node = make<texgencustomfx>("Pattern");
            }
            // The first Generate builds the program.
            node->Generate(Timestep{});
            return node;
        };
        const auto programOf = [&](TextureNodeComponent* node) {
            return kind.compute ? static_cast<texprocesscustomfx*>(node)->shader
                                : static_cast<texgencustomfx*>(node)->shader;
        };
        TextureNodeComponent* first = add();
        ASSERT_NE(programOf(first), nullptr);
        ASSERT_EQ(programOf(first)->error, 0);
        // The first build's GL program, compared with the second build's in the compute case.
        const int32_t glProgram = programOf(first)->glProgram;
        // Removed from the project before deletion, so the component list keeps no freed node.
        std::erase(*scope.project->components, first);
        delete first;

        LogCapture log;
        // Counters and live counts taken just before the node is added again.
        const uint32_t hits = shaderStageCacheHits;
        const uint32_t misses = shaderStageCacheMisses;
        const size_t shaders = shaderLiveGLShaderCount();
        const size_t programs = shaderLiveGLProgramCount();
        TextureNodeComponent* again = add();
        ASSERT_NE(programOf(again), nullptr);
        EXPECT_EQ(programOf(again)->error, 0);
        EXPECT_EQ(shaderStageCacheMisses, misses);
        // One stage-cache hit per stage and no miss: two for the generator, one for the compute
        // program.
        EXPECT_EQ(shaderStageCacheHits - hits, kind.compute ? 1u : 2u);
        EXPECT_FALSE(log.contains("Compiling shader")) << log.dump();
        // The second build creates no GL shader.
        EXPECT_EQ(shaderLiveGLShaderCount(), shaders);
        if (kind.compute) {
            // The compute program reuses the first build's linked GL program, and the live program
            // count stays the same.
            EXPECT_EQ(programOf(again)->glProgram, glProgram);
            EXPECT_EQ(shaderLiveGLProgramCount(), programs);
        }
    }
}
