#pragma once
// Curve parameters are sampled into the rows of "CurveTexture" (128 x 256
// R16F) each frame, each taking the next free row; shaders sample it through
// "s_Curves" with the row the component hands them. Main thread only.

#include <cstdint>

struct CvarCurve;

namespace GFXAPI {
struct Texture;
}

constexpr int kCurveTextureWidth = 128;
constexpr int kCurveTextureRows = 256;

// Reset to 0 at the start of every project's graph evaluation.
extern int32_t curveTextureNextRow;

// Made on first use (zero-filled) and kept.
GFXAPI::Texture* curveTextureGet();
// The curve's value at x; 0 for a curve without keys.
float curveEvaluate(const CvarCurve& curve, float x);

namespace GFXAPI {
// Samples the curve at j / 127 times its largest key x into the next free
// row, sends that row and answers it (also stored in the curve). Past the
// last row every curve of the frame shares it, with one warning per frame.
int32_t curveTextureUpdate(CvarCurve& curve);
}  // namespace GFXAPI
