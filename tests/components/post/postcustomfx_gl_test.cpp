/*
 * These GL tests drive postcustomfx through the PostEffectGL fixture: fill a float source target,
 * apply the effect, then read back the destination's texels. The first test covers the default
 * program scaling by param1, an edit that only takes effect after kRebuildDelay frames, and a
 * failed build that replaces the good program and lets the image pass through unchanged. The
 * second covers texture rows reversed for file-loaded images, and white for slots that name
 * nothing. The third covers where each block field and the texture coordinate land.
 */
#include "components/post/postcustomfx.h"

#include "chain_fixtures.h"
#include "engine/event_log.h"
#include "post_gl_fixture.h"
#include "support/log_capture.h"

#include <array>
#include <vector>

using namespace GFXAPI;

namespace {

// With a width of 4, i % 4 in the first test is the texel's column.
constexpr int kWidth = 4, kHeight = 4;

}  // namespace

TEST_F(PostEffectGL, CustomBlockScalesTheImageAndABrokenEditTakesTheProgramsPlace)
{
    Framebuffer* src = floatTarget("custom src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("custom dst", kWidth, kHeight);
    std::vector<float> picture;
    for (int i = 0; i < kWidth * kHeight; ++i)
        picture.insert(picture.end(), {0.5f * float(i % 4), 2.0f, 0.25f, 1.0f});
    fill(colourOf(src), picture);
    // Expectations use the texels read back from the target, not the vector written, so they
    // compare like with like.
    const std::vector<float> source = texels(colourOf(src));

    auto* custom = make<postcustomfx>("Custom");
    custom->param1.value[0] = 0.5f;
    // "Template" as a project file may hold it: shown, never built.
    custom->templateText.text = "not a fragment program";
    LogCapture build;
    apply(custom, src, dst);
    ASSERT_NE(custom->shaderProgram, nullptr);
    ASSERT_EQ(custom->shaderProgram->error, 0) << build.dump();
    // The logged source is the default program, which shows that the template text set above was
    // not built.
    EXPECT_TRUE(build.contains("Compiled shader from:<\n{\n    outColor *= params.param1;\n}\n>")) << build.dump();
    std::vector<float> halved = source;
    for (float& value : halved)
        value *= 0.5f;
    // The default program multiplies every channel by param1, alpha included: with 0.5, green 2.0
    // becomes 1.0 and alpha 1 becomes 0.5.
    EXPECT_EQ(texels(colourOf(dst)), halved);

    // An edit that does not compile: after the delay the failed program takes
    // the old one's place, and the image passes unchanged.
    ShaderProgram* good = custom->shaderProgram;
    custom->program.text = "{ outColor = not_glsl; }";
    // Restarts the countdown at kRebuildDelay; the edited text is built only when the countdown
    // runs out.
    custom->OnParameterChanged(&custom->program);
    const size_t eventLogBefore = eventLog().text.size();
    LogCapture log;
    // kRebuildDelay - 1 frames leave the countdown one short, so the good program still draws.
    for (int frame = 0; frame < postcustomfx::kRebuildDelay - 1; ++frame)
        apply(custom, src, dst);
    EXPECT_EQ(custom->shaderProgram, good);
    EXPECT_EQ(texels(colourOf(dst)), halved);
    // This kRebuildDelay-th frame builds the edit, and the program is installed even though it
    // failed.
    apply(custom, src, dst);
    ASSERT_NE(custom->shaderProgram, good);
    EXPECT_NE(custom->shaderProgram->error, 0);
    // With the current program in error, the destination receives the source unchanged.
    EXPECT_EQ(texels(colourOf(dst)), source);
    EXPECT_EQ(log.count("Compiled shader from:<{ outColor = not_glsl; }>"), 1) << log.dump();
    // Only the event-log text added since the edit is searched, so the compiler message must come
    // from this build.
    const std::string events = eventLog().text.substr(eventLogBefore);
    EXPECT_NE(events.find("not_glsl"), std::string::npos) << events;

    // Mended: the new block draws.
    custom->program.text = "{ outColor = vec4(params.param2); }";
    custom->OnParameterChanged(&custom->program);
    // A full kRebuildDelay frames, so the last of them builds the mended program.
    for (int frame = 0; frame < postcustomfx::kRebuildDelay; ++frame)
        apply(custom, src, dst);
    EXPECT_EQ(custom->shaderProgram->error, 0);
    // param2 keeps its default of 1, so every channel of every texel is 1.
    EXPECT_EQ(texels(colourOf(dst)), std::vector<float>(kWidth * kHeight * 4, 1.0f));
}

TEST_F(PostEffectGL, CustomTexturesReadFlippedWhenLoadedFromAFileAndWhiteWhenMissing)
{
    CameraMaker cameras;
    ChainProject chain;
    Framebuffer* src = floatTarget("custom src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("custom dst", kWidth, kHeight);
    std::vector<uint32_t> rows;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            rows.push_back(rgba(uint8_t(y * 80), 0, 0, 255));
    }
    Texture* picture = GfxTest::texels("rows", kWidth, kHeight, rows);
    // Registered under "rows" so that the texture2 name set below finds it.
    ResourceManagerStorage::AddTexture(CurrentStorage, "rows", picture);

    auto* custom = make<postcustomfx>("Custom");
    custom->program.text = "{ outColor = vec4(texture(sImage2, vTexcoord2).r, texture(sImage1, vTexcoord1).g, 0, 1); }";
    custom->texture2.text = "rows";
    // The same uploaded texture is used for both passes and only the flag changes, so any row
    // reversal comes from how the effect treats fromFile.
    for (bool fromFile : {false, true}) {
        picture->fromFile = fromFile;
        apply(custom, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (int y = 0; y < kHeight; ++y) {
            // For a file image the rows are read reversed: with kHeight 4, output row 0 expects
            // source row 3, which is 240/255.
            const int row = fromFile ? kHeight - 1 - y : y;
            EXPECT_NEAR(out[size_t(y * kWidth * 4)], float(row * 80) / 255.0f, 1e-3) << fromFile << " row " << y;
            // "Texture1" names nothing: white.
            EXPECT_EQ(out[size_t(y * kWidth * 4 + 1)], 1.0f);
        }
    }
}

// Each field of the block where the template says it is, on an image of
// another width than height, and the texture coordinate rising to the right
// and upwards.
TEST_F(PostEffectGL, CustomProgramsSeeTheBlockFieldsAndTheTextureCoordinate)
{
    // A width unlike the height, so a swapped x and y in the resolution, its inverse or the
    // coordinate would show.
    constexpr int kW = 6, kH = 4;
    Framebuffer* src = floatTarget("custom src", kW, kH);
    Framebuffer* dst = floatTarget("custom dst", kW, kH);
    auto* custom = make<postcustomfx>("Custom");
    custom->param1.value[0] = 0.75f;
    custom->param2.value[0] = 3.5f;
    struct Case {
        const char* program;
        std::array<float, 4> (*expected)(int x, int y);
    };
    const Case cases[] = {
        {"{ outColor = vec4(params.param1, params.param2, params.resolution); }",
         [](int, int) { return std::array<float, 4>{0.75f, 3.5f, float(kW), float(kH)}; }},
        {"{ outColor = vec4(params.inv_resolution, vTexcoord0); }",
         [](int x, int y) {
             // Texel centres: at x = 0, y = 0 the expected coordinate is (0.5/6, 0.5/4) = (1/12,
             // 1/8).
             return std::array<float, 4>{1.0f / kW, 1.0f / kH, (x + 0.5f) / kW, (y + 0.5f) / kH};
         }},
    };
    for (const Case& c : cases) {
        custom->program.text = c.program;
        // Each case restarts the countdown and runs kRebuildDelay frames, so the new program is
        // the one that draws.
        custom->OnParameterChanged(&custom->program);
        for (int frame = 0; frame < postcustomfx::kRebuildDelay; ++frame)
            apply(custom, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const std::array<float, 4> expected = c.expected(x, y);
                for (size_t i = 0; i < 4; ++i)
                    EXPECT_NEAR(out[size_t((y * kW + x) * 4) + i], expected[i], 1e-3)
                        << c.program << " at " << x << ", " << y << " channel " << i;
            }
        }
    }
}
