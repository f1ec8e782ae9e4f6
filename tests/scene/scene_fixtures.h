#pragma once
// Small helpers shared by the scene tests.

#include "graph/cvar.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// A half float read back from a texture.
inline float halfToFloat(uint16_t bits)
{
    const uint32_t exponent = (bits >> 10) & 0x1Fu, mantissa = bits & 0x3FFu;
    const float value = exponent == 0 ? std::ldexp(float(mantissa), -24)
                                      : std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
    return (bits & 0x8000u) ? -value : value;
}

inline CvarCurve makeCurve(int32_t interpolation, std::vector<std::pair<float, float>> keys)
{
    CvarCurve curve;
    curve.interpolation = interpolation;
    curve.points = std::move(keys);
    return curve;
}
