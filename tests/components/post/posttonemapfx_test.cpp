#include "components/post/posttonemapfx.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Rgba = std::array<float, 4>;
using Rgb = std::array<float, 3>;

}  // namespace

TEST(Tonemap, GradingTermsFollowLiftGammaAndGain)
{
    struct Case {
        std::string what;
        Rgba lift, gamma, gain;
        Rgb liftTerm, exponent, gainTerm;
        uint32_t neutral;
    };
    const Case cases[] = {
        {"defaults", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 0},
        {"gamma 0.5 everywhere", {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 0},
        // gamma' = 1: ln(gamma') = 0, so the exponent term is 0.
        {"gamma' 1", {0, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 0.5f}, {0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0},
        // Channel offsets around their mean, plus the master value in alpha.
        {"lift and gain",
         {0.3f, 0.1f, 0.2f, 0.05f},
         {0, 0, 0, 0},
         {0.1f, 0.1f, 0.4f, 0.2f},
         {0.15f, -0.05f, 0.05f},
         {0.694168f, 0.939735f, 0.630930f},
         {1.1f, 1.1f, 1.4f},
         0},
        // gain' equal to lift' in every channel: no exponent can be formed.
        {"gain' equals lift'", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 7},
        // Only red degenerates; green and blue keep their grade.
        {"red gain' equals lift'",
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {-1.5f, 0, 0, 0},
         {0, 0, 0},
         {1, 0.630930f, 0.630930f},
         {1, 1.5f, 1.5f},
         1},
        {"gamma' 0", {0, 0, 0, 0}, {0, 0, 0, -0.5f}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 7},
        // (0.5 - lift') / (gain' - lift') negative.
        {"lift' between mid-grey and gain'", {0, 0, 0, 0.7f}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 7},
    };
    for (const Case& c : cases) {
        const auto terms = posttonemapfx::ComputeGradingTerms(c.lift.data(), c.gamma.data(), c.gain.data());
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(terms.lift[ch], c.liftTerm[size_t(ch)], 1e-5f) << c.what << " channel " << ch;
            EXPECT_NEAR(terms.gammaExponent[ch], c.exponent[size_t(ch)], 1e-5f) << c.what << " channel " << ch;
            EXPECT_NEAR(terms.gain[ch], c.gainTerm[size_t(ch)], 1e-5f) << c.what << " channel " << ch;
        }
        EXPECT_EQ(terms.neutralChannels, c.neutral) << c.what;
    }
}
