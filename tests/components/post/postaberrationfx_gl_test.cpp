#include "components/post/postaberrationfx.h"

#include "post_gl_fixture.h"

#include <vector>

using namespace GFXAPI;

namespace {

constexpr int kWidth = 64, kHeight = 4;

// A horizontal ramp, value u at texture coordinate u: linear filtering reads
// it back exactly anywhere inside its first and last texel centres.
std::vector<float> ramp()
{
    std::vector<float> rgba;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float u = (float(x) + 0.5f) / float(kWidth);
            rgba.insert(rgba.end(), {u, u, u, 0.5f});
        }
    }
    return rgba;
}

// The mean of the two reads towards the centre, per channel.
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
        for (int x = 8; x < kWidth - 8; ++x) {
            const double u = (double(x) + 0.5) / kWidth;
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(out[size_t(x * 4 + channel)], expectedChannel(channel, u, c.strength, c.spread), 1e-3)
                    << "strength " << c.strength << " spread " << c.spread << " x " << x << " channel " << channel;
            }
            EXPECT_EQ(out[size_t(x * 4 + 3)], 0.5f);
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
