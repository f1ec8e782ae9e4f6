#pragma once
// Curves are sampled into the rows of "CurveTexture" each frame, each taking
// the next free row. Only the row counter exists so far; the texture and the
// sampling come with the rest of the scene layer.

#include <cstdint>

// Reset to 0 at the start of every project's graph evaluation.
extern int32_t curveTextureNextRow;
