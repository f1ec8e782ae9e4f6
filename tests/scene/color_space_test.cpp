/*
 * Checks the RGB to Lab conversions against known Lab values for white and pure red on a 0..255
 * scale, the linear segment of the sRGB curve for tiny inputs, and round trips through Lab back to
 * RGB.
 */
#include "scene/color_space.h"

#include <gtest/gtest.h>

TEST(ColorSpace, KnownColoursAndRoundTrips)
{
    const ColorLab white = colorRgbToLab({255, 255, 255});
    EXPECT_NEAR(white.l, 100.0, 1e-3);
    EXPECT_NEAR(white.a, 0.0, 1e-2);
    EXPECT_NEAR(white.b, 0.0, 1e-2);
    const ColorLab red = colorRgbToLab({255, 0, 0});
    EXPECT_NEAR(red.l, 53.24, 0.01);
    EXPECT_NEAR(red.a, 80.09, 0.01);
    EXPECT_NEAR(red.b, 67.20, 0.01);
    // Small values (the gradient marks' 0..1 scale) stay on the linear parts.
    const ColorXyz dim = colorRgbToXyz({0.5, 0.5, 0.5});
    // Example: 0.5 / 255 ≈ 0.00196 lies on the linear segment, giving 0.5 / 255 / 12.92 ≈
    // 0.000152, and a grey's Y is that value times 100.
    EXPECT_NEAR(dim.y, 0.5 / 255.0 / 12.92 * 100.0, 1e-7);

    // The inputs cover black, fractional channels and full 0..255 values.
    for (const ColorRgb rgb : {ColorRgb{0.2, 0.6, 1.0}, ColorRgb{12, 200, 90}, ColorRgb{0, 0, 0}}) {
        const ColorRgb back = colorLabToRgb(colorRgbToLab(rgb));
        EXPECT_NEAR(back.r, rgb.r, 1e-4);
        EXPECT_NEAR(back.g, rgb.g, 1e-4);
        EXPECT_NEAR(back.b, rgb.b, 1e-4);
    }
}
