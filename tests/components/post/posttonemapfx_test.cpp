#include "components/post/posttonemapfx.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace {

using Rgba = std::array<float, 4>;
using Rgb = std::array<float, 3>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal within a small margin; an infinity only to itself (with its sign),
// NaN only to NaN.
bool same(float actual, float expected)
{
    if (std::isnan(expected))
        return std::isnan(actual);
    if (std::isinf(expected))
        return actual == expected;
    return std::fabs(actual - expected) <= 1e-5f;
}

}  // namespace

// The terms go to the shader as the arithmetic gives them, infinities and NaN
// included.
TEST(Tonemap, GradingTermsFollowLiftGammaAndGain)
{
    struct Case {
        std::string what;
        Rgba lift, gamma, gain;
        Rgb liftTerm, exponent, gainTerm;
    };
    const Case cases[] = {
        {"defaults", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
        {"gamma 0.5 everywhere", {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
        // gamma' = 1: ln(gamma') = 0, so the exponent term is 0.
        {"gamma' 1", {0, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 0.5f}, {0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        // Channel offsets around their mean, plus the master value in alpha.
        {"lift and gain",
         {0.3f, 0.1f, 0.2f, 0.05f},
         {0, 0, 0, 0},
         {0.1f, 0.1f, 0.4f, 0.2f},
         {0.15f, -0.05f, 0.05f},
         {0.694168f, 0.939735f, 0.630930f},
         {1.1f, 1.1f, 1.4f}},
        // gain' equal to lift': the ratio is infinite, the exponent -0.
        {"gain' equals lift'", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        // Only red degenerates; green and blue keep their grade.
        {"red gain' equals lift'",
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {-1.5f, 0, 0, 0},
         {0, 0, 0},
         {0, 0.630930f, 0.630930f},
         {0, 1.5f, 1.5f}},
        // ln(0) = -infinity: the exponent is +infinity.
        {"gamma' 0", {0, 0, 0, 0}, {0, 0, 0, -0.5f}, {0, 0, 0, 0}, {0, 0, 0}, {kInf, kInf, kInf}, {1, 1, 1}},
        {"gamma' below 0", {0, 0, 0, 0}, {0, 0, 0, -0.75f}, {0, 0, 0, 0}, {0, 0, 0}, {kNaN, kNaN, kNaN}, {1, 1, 1}},
        // (0.5 - lift') / (gain' - lift') negative, in blue only.
        {"blue lift' between mid-grey and gain'",
         {-0.35f, -0.35f, 0.7f, 0.0f},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {-0.35f, -0.35f, 0.7f},
         {1.498296f, 1.498296f, kNaN},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const auto terms = posttonemapfx::ComputeGradingTerms(c.lift.data(), c.gamma.data(), c.gain.data());
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_PRED2(same, terms.lift[ch], c.liftTerm[size_t(ch)]) << c.what << " channel " << ch;
            EXPECT_PRED2(same, terms.gammaExponent[ch], c.exponent[size_t(ch)]) << c.what << " channel " << ch;
            EXPECT_PRED2(same, terms.gain[ch], c.gainTerm[size_t(ch)]) << c.what << " channel " << ch;
        }
    }
}
