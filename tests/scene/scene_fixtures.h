/*
 * Shared test helpers. Vectors and matrices are compared element by element within
 * kSceneTolerance. Points are pushed through a matrix read as three row-major rows. Half floats
 * are widened by hand, and CvarCurve values are built from key lists.
 */
#pragma once
// Shared checks and helpers for the scene tests.

#include "engine/matrix.h"
#include "graph/cvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr float kSceneTolerance = 1e-5f;

inline void expectVec3Near(const Vec3& actual, const Vec3& expected, const std::string& what = {},
                           float tolerance = kSceneTolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

inline void expectRowsNear(const Matrix& m, std::initializer_list<float> expected, const std::string& what = {})
{
    int i = 0;
    for (float value : expected) {
        // Only as many leading elements as the list holds are checked, in storage order.
        EXPECT_NEAR(m.m[i], value, kSceneTolerance) << what << " element " << i;
        ++i;
    }
}

inline Vec3 transformPoint(const Matrix& m, const Vec3& p)
{
    // The translation sits in elements 3, 7 and 11, and the fourth row is ignored. For example,
    // {1,0,0} under identity rotation with m[3]=5 lands at {6,0,0}.
    return {m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3],
            m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
            m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]};
}

// A half float read back from a texture.
inline float halfToFloat(uint16_t bits)
{
    const uint32_t exponent = (bits >> 10) & 0x1Fu, mantissa = bits & 0x3FFu;
    // With exponent 0 the value is subnormal, the mantissa times 2^-24. Otherwise the implicit bit
    // 0x400 is added and the scale is 2^(exponent-25). For example, 0x3C00 has exponent 15 and
    // mantissa 0, which gives 1024·2^-10 = 1.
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
