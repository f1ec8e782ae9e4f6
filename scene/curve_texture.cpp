/*
 * Owns a lazily created R16F texture and a row counter shared across the frame, and samples curve
 * parameters into the texture's rows. curveEvaluate gives a curve's value at x. curveTextureUpdate
 * writes 128 such samples into the next row, uploads that row and records it in the curve. The
 * counter must be reset each frame, or rows run out.
 */
#include "scene/curve_texture.h"

#include "engine/api/half_float.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "graph/cvar.h"

#include <algorithm>

int32_t curveTextureNextRow = 0;

namespace {

GFXAPI::Texture* g_curveTexture = nullptr;

}  // namespace

GFXAPI::Texture* curveTextureGet()
{
    if (!g_curveTexture)
        g_curveTexture = GFXAPI::txtCreate("CurveTexture", GFXAPI::TEXTURE_2D, kCurveTextureWidth, kCurveTextureRows,
                                           GFXAPI::R16F);
    return g_curveTexture;
}

float curveEvaluate(const CvarCurve& curve, float x)
{
    const std::vector<std::pair<float, float>>& keys = curve.points;
    // A curve without keys returns 0 in every mode, including the predefined ones.
    if (keys.empty())
        return 0.0f;
    switch (curve.interpolation) {
    // Predefined shapes ignore the keys' values; smoothstep at x = 0.5 gives 0.5.
    case CurvePredefinedLinear01: return x;
    case CurvePredefinedQuadratic01: return x * x;
    case CurvePredefinedSmoothstep01: return x * x * (3.0f - 2.0f * x);
    default: break;
    }
    const size_t count = keys.size();
    size_t i = 0;
    // Finds the first key at or past x. Clamping to 1 makes an x before the first key use the
    // first segment, and an x past the last key returns that key's value.
    while (i < count && keys[i].first < x)
        ++i;
    i = std::max<size_t>(i, 1);
    if (i == count)
        return keys.back().second;
    const float x0 = keys[i - 1].first;
    const float x1 = keys[i].first;
    // Two keys at one x (possible only at the first key) would divide by zero.
    const float t = x1 > x0 ? (x - x0) / (x1 - x0) : 0.0f;
    switch (curve.interpolation) {
    case CurveDiscrete: return keys[i - 1].second;
    case CurveLinear: return (1.0f - t) * keys[i - 1].second + t * keys[i].second;
    case CurveCubic: {
        const float y0 = keys[i >= 2 ? i - 2 : 0].second;
        const float y1 = keys[i - 1].second;
        const float y2 = keys[i].second;
        const float y3 = keys[std::min(i + 1, count - 1)].second;
        // A cubic through four neighbouring values, with indices clamped at the ends; t = 0 gives
        // y1 and t = 1 gives y2.
        const float a0 = y3 - y2 - y0 + y1;
        const float a1 = y0 - y1 - a0;
        const float a2 = y2 - y0;
        return a0 * t * t * t + a1 * t * t + a2 * t + y1;
    }
    default: return 0.0f;
    }
}

namespace GFXAPI {

int32_t curveTextureUpdate(CvarCurve& curve)
{
    Texture* texture = curveTextureGet();
    // Post-increment, so the first curve of a frame takes row 0.
    int32_t row = curveTextureNextRow++;
    if (row >= kCurveTextureRows) {
        // Counted from 0 every frame, so the first overflow of a frame warns.
        if (row == kCurveTextureRows)
            LOG_WARNING("More than %d curves this frame; the ones past the last row share it", kCurveTextureRows);
        row = kCurveTextureRows - 1;
    }
    if (texture && texture->images[0]->levels[0]) {
        float largest = 0.0f;
        for (const auto& key : curve.points)
            largest = std::max(largest, key.first);
        Image* image = texture->images[0];
        auto* texels = reinterpret_cast<uint16_t*>(image->levels[0]) + size_t(row) * kCurveTextureWidth;
        for (int j = 0; j < kCurveTextureWidth; ++j)
            texels[j] = floatToHalf(curveEvaluate(curve, float(j) / 127.0f * largest));
        txtUpdateRegion(texture, image, 0, uint32_t(row), kCurveTextureWidth, 1);
    }
    // The row is recorded even when the texture has no pixel storage to write.
    curve.textureRow = row;
    return row;
}

}  // namespace GFXAPI
