#include "components/post/postaberrationfx.h"

#include "post_gl_fixture.h"

#include <vector>

using namespace GFXAPI;

namespace {

constexpr int kWidth = 64, kHeight = 24;

// Ramps, red and blue u and green v at texture coordinate (u, v): linear
// filtering reads them back exactly anywhere inside the first and last texel
// centres, so each channel shows where it was read.
std::vector<float> ramp()
{
    std::vector<float> rgba;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float u = (float(x) + 0.5f) / float(kWidth);
            const float v = (float(y) + 0.5f) / float(kHeight);
            rgba.insert(rgba.end(), {u, v, u, 0.5f});
        }
    }
    return rgba;
}

// The mean of the two reads towards the centre, per channel; u is the
// coordinate the channel's ramp follows.
double expectedChannel(int channel, double u, double strength, double spread)
{
    const double shift[3] = {spread, 0.0, -spread};
    double sum = 0.0;
    for (double t : {0.25, 0.75}) {
        const double scale = 1.0 - (0.01 * strength * t + 0.01 * shift[channel]);
        sum += 0.5 + (u - 0.5) * scale;
    }
    return sum / 2.0;
}

}  // namespace

TEST_F(PostEffectGL, AberrationPullsRedInAndPushesBlueOutAlongTheRadius)
{
    Framebuffer* src = floatTarget("aberration src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("aberration dst", kWidth, kHeight);
    fill(colourOf(src), ramp());
    auto* aberration = make<postaberrationfx>("Aberration");
    ASSERT_EQ(aberration->program->error, 0);

    struct Case {
        float strength, spread;
    };
    for (const Case& c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{4.0f, 3.0f}}) {
        aberration->strength.value[0] = c.strength;
        aberration->spread.value[0] = c.spread;
        apply(aberration, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (int y = 0; y < kHeight; y += 5) {
            const double v = (double(y) + 0.5) / kHeight;
            for (int x = 8; x < kWidth - 8; x += 3) {
                const double u = (double(x) + 0.5) / kWidth;
                const size_t i = size_t((y * kWidth + x) * 4);
                for (int channel = 0; channel < 3; ++channel) {
                    EXPECT_NEAR(out[i + size_t(channel)],
                                expectedChannel(channel, channel == 1 ? v : u, c.strength, c.spread), 1e-3)
                        << "strength " << c.strength << " spread " << c.spread << " at " << x << ", " << y
                        << " channel " << channel;
                }
                EXPECT_EQ(out[i + 3], 0.5f);
            }
        }
    }
    // The block: the destination's size, the parameters, bit 0 for no tag.
    const PostAberrationParamsBuffer block = aberration->FillParams(64, 4);
    EXPECT_EQ(block.width, 64.0f);
    EXPECT_EQ(block.inverseHeight, 0.25f);
    EXPECT_EQ(block.strength, 4.0f);
    EXPECT_EQ(block.spread, 3.0f);
    EXPECT_EQ(block.tagMask, 1u);
    EXPECT_EQ(block.padding, 0u);
}
