/*
 * Checks RampValues, which turns a mode and four values into 256 samples: the segment joins of
 * linear mode 1, the steps of mode 0, the Bezier curve of mode 2, and modes 5 and -1 acting as 2
 * and 0.
 */
#include "components/texture/texgen4pointrampfx.h"

#include <gtest/gtest.h>

#include <array>

TEST(FourPointRamp, LinearSegmentsMeetTheirEndValuesOnlyThroughTheNextSegment)
{
    const auto ramp = texgen4pointrampfx::RampValues(1.0f, {0.0f, 1.0f, 0.0f, 1.0f});
    EXPECT_FLOAT_EQ(ramp[0], 0.0f);
    // Three segments of 255 / 3 = 85 texels; texel i of the first is i / 85.
    EXPECT_FLOAT_EQ(ramp[84], 84.0f / 85.0f);
    // Texel 85 starts the second segment, so it is exactly 1 rather than an interpolated end.
    EXPECT_EQ(ramp[85], 1.0f);
    EXPECT_EQ(ramp[170], 0.0f);
    EXPECT_EQ(ramp[255], 1.0f);
    EXPECT_FLOAT_EQ(ramp[254], 84.0f / 85.0f);
}

TEST(FourPointRamp, ModesAndOutOfRangeChoices)
{
    const std::array<float, 4> v{-1.0f, 0.25f, 0.5f, 1.0f};
    const auto discrete = texgen4pointrampfx::RampValues(0.0f, v);
    EXPECT_EQ(discrete[0], -1.0f);
    // Four steps of 64 texels: texel i takes v[i / 64], so texel 63 is v0 and texel 64 is v1.
    EXPECT_EQ(discrete[63], -1.0f);
    EXPECT_EQ(discrete[64], 0.25f);
    EXPECT_EQ(discrete[191], 0.5f);
    EXPECT_EQ(discrete[192], 1.0f);
    EXPECT_EQ(discrete[255], 1.0f);

    const auto bezier = texgen4pointrampfx::RampValues(2.0f, v);
    EXPECT_FLOAT_EQ(bezier[0], -1.0f);
    EXPECT_FLOAT_EQ(bezier[255], 1.0f);
    const double t = 100.0 / 255.0, s = 1.0 - t;
    EXPECT_NEAR(bezier[100], s * s * s * -1.0 + 3 * t * s * s * 0.25 + 3 * t * t * s * 0.5 + t * t * t, 1e-6);

    // A hand-edited file's 5 is Bezier, -1 is "Discreete".
    EXPECT_EQ(texgen4pointrampfx::RampValues(5.0f, v), bezier);
    EXPECT_EQ(texgen4pointrampfx::RampValues(-1.0f, v), discrete);

    for (float value : texgen4pointrampfx::RampValues(2.0f, {0.5f, 0.5f, 0.5f, 0.5f}))
        EXPECT_NEAR(value, 0.5f, 1e-6f);
    for (float value : texgen4pointrampfx::RampValues(0.0f, {0.0f, 0.0f, 0.0f, 0.0f}))
        EXPECT_EQ(value, 0.0f);
}
