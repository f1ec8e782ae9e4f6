/*
 * Converts colours between sRGB on a 0..255 scale, CIE XYZ scaled to 0..100, and L*a*b* relative
 * to the D65 white. RGB passes through the sRGB transfer curve and a linear matrix to reach XYZ,
 * and XYZ passes through a cube-root compression to reach Lab. The combined functions chain the
 * two steps, and each direction has an inverse.
 */
#include "scene/color_space.h"

#include <cmath>

namespace {

constexpr ColorXyz kWhite = {95.047, 100.000, 108.883};
// CIE: (6/29)^3 and the slope of the linear part below it.
constexpr double kEpsilon = 0.008856;
constexpr double kKappa = 7.787;
constexpr double kOffset = 16.0 / 116.0;

double toLinear(double channel)
{
    // Inverse sRGB transfer: values up to 0.04045 lie on the linear segment, so 0.02 gives 0.02 /
    // 12.92 ≈ 0.00155.
    return channel > 0.04045 ? std::pow((channel + 0.055) / 1.055, 2.4) : channel / 12.92;
}

double fromLinear(double channel)
{
    return channel > 0.0031308 ? 1.055 * std::pow(channel, 1.0 / 2.4) - 0.055 : 12.92 * channel;
}

double labCompress(double ratio)
{
    return ratio > kEpsilon ? std::cbrt(ratio) : kKappa * ratio + kOffset;
}

double labExpand(double value)
{
    const double cube = value * value * value;
    // The test is on the cube, so the inverse takes the same branch the forward step took.
    return cube > kEpsilon ? cube : (value - kOffset) / kKappa;
}

}  // namespace

ColorXyz colorRgbToXyz(const ColorRgb& rgb)
{
    // Full 255 becomes 100 per channel, so the Y of white is 100.
    const double r = toLinear(rgb.r / 255.0) * 100.0;
    const double g = toLinear(rgb.g / 255.0) * 100.0;
    const double b = toLinear(rgb.b / 255.0) * 100.0;
    return {r * 0.4124564 + g * 0.3575761 + b * 0.1804375, r * 0.2126729 + g * 0.7151522 + b * 0.0721750,
            r * 0.0193339 + g * 0.1191920 + b * 0.9503041};
}

ColorRgb colorXyzToRgb(const ColorXyz& xyz)
{
    const double x = xyz.x / 100.0;
    const double y = xyz.y / 100.0;
    const double z = xyz.z / 100.0;
    const double r = x * 3.2404542 + y * -1.5371385 + z * -0.4985314;
    const double g = x * -0.9692660 + y * 1.8760108 + z * 0.0415560;
    const double b = x * 0.0556434 + y * -0.2040259 + z * 1.0572252;
    // Results are not clamped, so XYZ outside the sRGB gamut can give channels below 0 or above
    // 255.
    return {fromLinear(r) * 255.0, fromLinear(g) * 255.0, fromLinear(b) * 255.0};
}

ColorLab colorXyzToLab(const ColorXyz& xyz)
{
    const double x = labCompress(xyz.x / kWhite.x);
    const double y = labCompress(xyz.y / kWhite.y);
    const double z = labCompress(xyz.z / kWhite.z);
    return {116.0 * y - 16.0, 500.0 * (x - y), 200.0 * (y - z)};
}

ColorXyz colorLabToXyz(const ColorLab& lab)
{
    const double y = (lab.l + 16.0) / 116.0;
    const double x = lab.a / 500.0 + y;
    const double z = y - lab.b / 200.0;
    return {labExpand(x) * kWhite.x, labExpand(y) * kWhite.y, labExpand(z) * kWhite.z};
}

ColorLab colorRgbToLab(const ColorRgb& rgb)
{
    return colorXyzToLab(colorRgbToXyz(rgb));
}

ColorRgb colorLabToRgb(const ColorLab& lab)
{
    return colorXyzToRgb(colorLabToXyz(lab));
}
