/*
 * Bakes colour gradients into one shared half-float texture and evaluates a gradient's colour at
 * any point. gradientTextureUpdate makes the texture on first call, clears it, and samples each
 * gradient across a row through GradientCieLABCurveEvaluator::evaluate. That function finds the
 * two marks around x and passes them, with one neighbour on each side, to gradientLabSplinePiece.
 * The piece maps the four marks' colours to L*a*b*, runs a centripetal spline there and converts
 * the result back to RGB. The texture pointer is the only shared state; gradientTextureGet returns
 * it as it stands.
 */
#include "scene/gradient_texture.h"

#include "engine/api/half_float.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "graph/resource_storage.h"
#include "scene/color_space.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Stays null if creation fails, so the next update tries again.
GFXAPI::Texture* g_gradientTexture = nullptr;

// The mark values (0..1) go to the colour conversions as they are, on their
// 0..255 scale.
ColorLab labOf(const GradientEntry& mark)
{
    return colorRgbToLab({mark.r, mark.g, mark.b});
}

// Cubic Hermite form on u in 0..1: u = 0 gives p1 and u = 1 gives p2, since the u terms add to -d.
// m1 and m2 are the knot-spaced tangents, scaled to the t1..t2 interval.
double spline(double p0, double p1, double p2, double p3, double t0, double t1, double t2, double t3, double u)
{
    const double m1 = ((p1 - p0) / (t1 - t0) - (p2 - p0) / (t2 - t0) + (p2 - p1) / (t2 - t1)) * (t2 - t1);
    const double m2 = ((p2 - p1) / (t2 - t1) - (p3 - p1) / (t3 - t1) + (p3 - p2) / (t3 - t2)) * (t2 - t1);
    const double d = p1 - p2;
    return (2.0 * d + m1 + m2) * u * u * u + (-3.0 * d - 2.0 * m1 - m2) * u * u + m1 * u + p1;
}

}  // namespace

std::array<float, 4> GradientCieLABCurveEvaluator::evaluate(const ColorGradient& gradient, float x) const
{
    const std::vector<GradientEntry>& marks = gradient.entries;
    if (marks.empty())
        return {0.0f, 0.0f, 0.0f, 1.0f};
    x = std::clamp(x, 0.0f, 1.0f);
    const float alpha = marks.front().a;

    // k1: largest position strictly below x; k2: smallest position at or above
    // x, the first in list order among equal positions.
    int k1 = -1, k2 = -1;
    // For marks at 0, 0.5 and 1 with x = 0.5, k1 is mark 0 and k2 is mark 1. With x = 0, no mark
    // lies below, so only k2 is found.
    for (int i = 0; i < int(marks.size()); ++i) {
        const float position = marks[size_t(i)].position;
        if (position < x && (k1 < 0 || position > marks[size_t(k1)].position))
            k1 = i;
        if (position >= x && (k2 < 0 || position < marks[size_t(k2)].position))
            k2 = i;
    }
    if (k1 < 0)
        k1 = k2;
    if (k2 < 0)
        k2 = k1;
    // Reached only when x is at or below every mark, or above every mark; the nearest end mark's
    // colour is used.
    if (k1 == k2) {
        const GradientEntry& mark = marks[size_t(k1)];
        return {mark.r, mark.g, mark.b, alpha};
    }

    // Neighbours are taken in list order. If positions don't rise with that order, the order check
    // in the piece falls back to linear RGB.
    GradientEntry k0 = k1 > 0 ? marks[size_t(k1 - 1)] : marks.front();
    // At the ends the neighbour is a copy of the end mark, moved just past 0..1 so the four
    // positions can still rise strictly.
    if (k1 == 0)
        k0.position = -0.1f;
    GradientEntry k3 = k2 + 1 < int(marks.size()) ? marks[size_t(k2 + 1)] : marks.back();
    if (k2 + 1 >= int(marks.size()))
        k3.position = 1.1f;
    const std::array<float, 3> rgb = gradientLabSplinePiece(k0, marks[size_t(k1)], marks[size_t(k2)], k3, x);
    return {rgb[0], rgb[1], rgb[2], alpha};
}

std::array<float, 3> gradientLabSplinePiece(const GradientEntry& k0, const GradientEntry& m1, const GradientEntry& m2,
                                            const GradientEntry& k3, float x)
{
    const double p0 = k0.position, p1 = m1.position, p2 = m2.position, p3 = k3.position;
    // Covers equal or out-of-order positions. For example, p2 <= p1 gives t = 1, so m2's colour.
    if (!(p0 < p1 && p1 < p2 && p2 < p3)) {
        const double t = p2 > p1 ? std::clamp((double(x) - p1) / (p2 - p1), 0.0, 1.0) : 1.0;
        return {float((1.0 - t) * m1.r + t * m2.r), float((1.0 - t) * m1.g + t * m2.g),
                float((1.0 - t) * m1.b + t * m2.b)};
    }
    const double t0 = 0.0;
    // Knot gaps are square roots of the position gaps. With positions -0.1, 0, 0.5 and 1, t1 is
    // about 0.316, t2 about 1.023 and t3 about 1.730; x = 0.25 gives u = 0.5.
    const double t1 = t0 + std::sqrt(p1 - p0);
    const double t2 = t1 + std::sqrt(p2 - p1);
    const double t3 = t2 + std::sqrt(p3 - p2);
    const double u = (double(x) - p1) / (p2 - p1);

    const ColorLab l0 = labOf(k0), l1 = labOf(m1), l2 = labOf(m2), l3 = labOf(k3);
    const ColorLab lab = {spline(l0.l, l1.l, l2.l, l3.l, t0, t1, t2, t3, u),
                          spline(l0.a, l1.a, l2.a, l3.a, t0, t1, t2, t3, u),
                          spline(l0.b, l1.b, l2.b, l3.b, t0, t1, t2, t3, u)};
    const ColorRgb rgb = colorLabToRgb(lab);
    return {float(rgb.r), float(rgb.g), float(rgb.b)};
}

GFXAPI::Texture* gradientTextureGet()
{
    return g_gradientTexture;
}

void gradientTextureUpdate(const std::vector<ColorGradient*>& gradients)
{
    if (!g_gradientTexture) {
        g_gradientTexture = GFXAPI::txtCreate("ColorGradientTexture", GFXAPI::TEXTURE_2D, kGradientTextureWidth,
                                              kGradientTextureRows, GFXAPI::RGBA16F);
        if (!g_gradientTexture)
            return;
    }
    GFXAPI::Image* image = g_gradientTexture->images[0];
    // Level 0 as half floats, four per texel. With no data, nothing is written or uploaded.
    auto* texels = reinterpret_cast<uint16_t*>(image->levels[0]);
    if (!texels)
        return;
    // Clearing leaves rows with no gradient (null entries or unused rows) at zero.
    std::memset(texels, 0, GFXAPI::imgLevel0Bytes(*image));
    if (gradients.size() > size_t(kGradientTextureRows))
        LOG_WARNING("%zu gradients for %d texture rows; the ones past the last row share it", gradients.size(),
                    kGradientTextureRows);
    const GradientCieLABCurveEvaluator evaluator;
    for (size_t i = 0; i < gradients.size(); ++i) {
        ColorGradient* gradient = gradients[i];
        if (!gradient)
            continue;
        // Gradient 300 writes row 255, as does every gradient past it, so the last one written
        // wins. Each of them records row 255.
        const int row = int(std::min(i, size_t(kGradientTextureRows - 1)));
        gradient->textureRow = row;
        for (int j = 0; j < kGradientTextureWidth; ++j) {
            // j / 127 puts sample 0 at x = 0 and sample 127 at x = 1.
            const std::array<float, 4> colour = evaluator.evaluate(*gradient, float(j) / 127.0f);
            // Row-major texels of four halves: row 2, column 5 starts at (2 * 128 + 5) * 4 = 1044.
            uint16_t* texel = texels + (size_t(row) * kGradientTextureWidth + size_t(j)) * 4;
            for (size_t c = 0; c < 4; ++c)
                texel[c] = floatToHalf(colour[c]);
        }
    }
    GFXAPI::txtUpdate(g_gradientTexture, image);
}
