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

    // Another glow makes a pair of its own.
    auto* other = make<postglowfx>("Other Glow");
    apply(other, src, dst);
    ASSERT_NE(other->workTexture1, nullptr);
    EXPECT_NE(other->workTexture1, first);
    EXPECT_NE(other->workTexture2, glow->workTexture2);
    EXPECT_EQ(glow->workTexture1, first);
}

// Worked out by hand: a blur of a constant is that constant, so over a
// constant image every pixel gains (image - threshold) x intensity x colour;
// and each blur step is a normalised, mirror-symmetric filter, so a bright
// 2 x 2 block (aligned with the first pass's bilinear taps, which then read
// it whole) keeps its energy, four texels' worth of (value - threshold) x
// intensity x colour, and its centre, wherever the passes spread it.
TEST_F(PostEffectGL, GlowAddsTheTintedExcessOverTheThresholdAndKeepsItsEnergyAndCentre)
{
    Framebuffer* src = floatTarget("glow src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("glow dst", kWidth, kHeight);
    auto* glow = make<postglowfx>("Glow");
    const float threshold[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    const float tint[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    std::copy(threshold, threshold + 4, glow->threshold.value);
    std::copy(tint, tint + 4, glow->color.value);
    glow->intensity.value[0] = 2.0f;
    glow->passes.value[0] = 3.0f;
    const float image[3] = {3.0f, 2.0f, 1.5f};

    std::vector<float> constant;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i)
        constant.insert(constant.end(), {image[0], image[1], image[2], 0.75f});
    fill(colourOf(src), constant);
    apply(glow, src, dst);
    std::vector<float> out = texels(colourOf(dst));
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const auto pixel = texel(out, x, y);
            for (size_t c = 0; c < 3; ++c) {
                const float expected = image[c] + (image[c] - threshold[c]) * 2.0f * tint[c];
                ASSERT_NEAR(pixel[c], expected, 4e-3f * expected) << x << "," << y << " channel " << c;
            }
            ASSERT_EQ(pixel[3], 0.75f) << x << "," << y;
        }
    }

    // Texels 19 and 20 across, 13 and 14 up: the first pass's taps fall on
    // even texel corners and read pairs of texels that start at odd ones.
    const float block[3] = {9.0f, 5.0f, 3.0f};
    std::vector<float> dark(size_t(kWidth) * kHeight * 4, 0.0f);
    for (uint32_t y = 13; y <= 14; ++y) {
        for (uint32_t x = 19; x <= 20; ++x)
            std::copy(block, block + 3, dark.begin() + std::ptrdiff_t((y * kWidth + x) * 4));
    }
    fill(colourOf(src), dark);
    for (float passes : {1.0f, 4.0f}) {
        glow->passes.value[0] = passes;
        apply(glow, src, dst);
        out = texels(colourOf(dst));
        double energy[3] = {}, centreX = 0.0, centreY = 0.0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const auto pixel = texel(out, x, y);
                const size_t i = (size_t(y) * kWidth + x) * 4;
                for (size_t c = 0; c < 3; ++c)
                    energy[c] += double(pixel[c]) - double(dark[i + c]);
                centreX += (double(pixel[0]) - double(dark[i])) * (x + 0.5);
                centreY += (double(pixel[0]) - double(dark[i])) * (y + 0.5);
            }
        }
        for (size_t c = 0; c < 3; ++c) {
            const double expected = 4.0 * (block[c] - threshold[c]) * 2.0 * tint[c];
            EXPECT_NEAR(energy[c], expected, 0.01 * expected) << passes << " passes, channel " << c;
        }
        EXPECT_NEAR(centreX / energy[0], 20.0, 0.02) << passes << " passes";
        EXPECT_NEAR(centreY / energy[0], 14.0, 0.02) << passes << " passes";
    }
}
