#include "components/post/postglowfx.h"

#include "engine/shader.h"
#include "support/picture_check.h"
#include "post_gl_fixture.h"

#include <array>
#include <vector>

using namespace GFXAPI;

namespace {

constexpr uint32_t kWidth = 40;
constexpr uint32_t kHeight = 30;

std::array<float, 4> texel(const std::vector<float>& rgba, uint32_t x, uint32_t y)
{
    const size_t i = (size_t(y) * kWidth + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

}  // namespace

TEST_F(PostEffectGL, OneBrightPixelSpreadsIntoATintedGlow)
{
    Framebuffer* src = floatTarget("glow src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("glow dst", kWidth, kHeight);
    std::vector<float> image(size_t(kWidth) * kHeight * 4, 0.0f);
    for (size_t i = 3; i < image.size(); i += 4)
        image[i] = 1.0f;
    const size_t bright = (size_t(15) * kWidth + 20) * 4;
    image[bright] = image[bright + 1] = image[bright + 2] = 16.0f;
    fill(colourOf(src), image);

    auto* glow = make<postglowfx>("Glow");
    ASSERT_EQ(glow->blurProgram->error, 0);
    ASSERT_EQ(glow->mergeProgram->error, 0);
    glow->passes.value[0] = 3.0f;
    const float tint[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    std::copy(tint, tint + 4, glow->color.value);

    apply(glow, src, dst);
    const std::vector<float> out = texels(colourOf(dst));

    ASSERT_NE(glow->workTexture1, nullptr);
    EXPECT_EQ(glow->workTexture1->width, kWidth / 2);
    EXPECT_EQ(glow->workTexture1->height, kHeight / 2);
    EXPECT_GE(texel(out, 20, 15)[0], 16.0f);
    for (auto [x, y] : {std::pair{17u, 15u}, {23u, 15u}, {20u, 12u}, {20u, 18u}, {22u, 17u}}) {
        const auto glowed = texel(out, x, y);
        EXPECT_GT(glowed[0], 0.01f) << x << "," << y;
        // Tinted by the glow colour.
        EXPECT_NEAR(glowed[1] / glowed[0], 0.5f, 0.01f) << x << "," << y;
        EXPECT_NEAR(glowed[2] / glowed[0], 0.25f, 0.01f) << x << "," << y;
        EXPECT_EQ(glowed[3], 1.0f);
    }
    EXPECT_EQ(texel(out, 0, 0)[0], 0.0f);
    EXPECT_EQ(texel(out, kWidth - 1, kHeight - 1)[0], 0.0f);
    expectMatchesReference(pictureFromTexels(out, kWidth, kHeight), "glow_bright_pixel", 2, 2);

    // The same image size keeps the work textures.
    Texture* first = glow->workTexture1;
    apply(glow, src, dst);
    EXPECT_EQ(glow->workTexture1, first);
    EXPECT_EQ(texels(colourOf(dst)), out);
}
