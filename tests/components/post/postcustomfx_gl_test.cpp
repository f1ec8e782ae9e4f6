#include "components/post/postcustomfx.h"

#include "chain_fixtures.h"
#include "engine/event_log.h"
#include "post_gl_fixture.h"
#include "support/log_capture.h"

#include <vector>

using namespace GFXAPI;

namespace {

constexpr int kWidth = 4, kHeight = 4;

}  // namespace

TEST_F(PostEffectGL, CustomBlockScalesTheImageAndABrokenEditKeepsTheOldProgram)
{
    Framebuffer* src = floatTarget("custom src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("custom dst", kWidth, kHeight);
    std::vector<float> picture;
    for (int i = 0; i < kWidth * kHeight; ++i)
        picture.insert(picture.end(), {0.5f * float(i % 4), 2.0f, 0.25f, 1.0f});
    fill(colourOf(src), picture);
    const std::vector<float> source = texels(colourOf(src));

    auto* custom = make<postcustomfx>("Custom");
    custom->param1.value[0] = 0.5f;
    LogCapture build;
    apply(custom, src, dst);
    ASSERT_NE(custom->shaderProgram, nullptr);
    ASSERT_EQ(custom->shaderProgram->error, 0) << build.dump();
    EXPECT_TRUE(build.contains("Compiled shader from:<\n{\n    outColor *= params.param1;\n}\n>")) << build.dump();
    std::vector<float> halved = source;
    for (float& value : halved)
        value *= 0.5f;
    EXPECT_EQ(texels(colourOf(dst)), halved);

    // An edit that does not compile: after the delay the old program still draws.
    ShaderProgram* good = custom->shaderProgram;
    custom->program.text = "{ outColor = not_glsl; }";
    custom->OnParameterChanged(&custom->program);
    const size_t eventLogBefore = eventLog().text.size();
    LogCapture log;
    for (int frame = 0; frame < postcustomfx::kRebuildDelay; ++frame)
        apply(custom, src, dst);
    EXPECT_EQ(custom->shaderProgram, good);
    EXPECT_EQ(texels(colourOf(dst)), halved);
    EXPECT_EQ(log.count("Compiled shader from:<{ outColor = not_glsl; }>"), 1) << log.dump();
    EXPECT_TRUE(log.contains("Post effect <Custom>: the edited program does not build; the previous one keeps drawing"))
        << log.dump();
    const std::string events = eventLog().text.substr(eventLogBefore);
    EXPECT_NE(events.find("not_glsl"), std::string::npos) << events;
    EXPECT_NE(events.find("the previous one keeps drawing"), std::string::npos) << events;

    // Mended: the new block draws.
    custom->program.text = "{ outColor = vec4(params.param2); }";
    custom->OnParameterChanged(&custom->program);
    for (int frame = 0; frame < postcustomfx::kRebuildDelay; ++frame)
        apply(custom, src, dst);
    EXPECT_NE(custom->shaderProgram, good);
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
    ResourceManagerStorage::AddTexture(CurrentStorage, "rows", picture);

    auto* custom = make<postcustomfx>("Custom");
    custom->program.text = "{ outColor = vec4(texture(sImage2, vTexcoord2).r, texture(sImage1, vTexcoord1).g, 0, 1); }";
    custom->texture2.text = "rows";
    for (bool fromFile : {false, true}) {
        picture->fromFile = fromFile;
        apply(custom, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (int y = 0; y < kHeight; ++y) {
            const int row = fromFile ? kHeight - 1 - y : y;
            EXPECT_NEAR(out[size_t(y * kWidth * 4)], float(row * 80) / 255.0f, 1e-3) << fromFile << " row " << y;
            // "Texture1" names nothing: white.
            EXPECT_EQ(out[size_t(y * kWidth * 4 + 1)], 1.0f);
        }
    }
}
