#pragma once
// Shared checks for the scene tests.

#include "engine/matrix.h"

#include <gtest/gtest.h>

#include <string>

constexpr float kSceneTolerance = 1e-5f;

inline void expectVec3Near(const Vec3& actual, const Vec3& expected, const std::string& what = {})
{
    EXPECT_NEAR(actual.x, expected.x, kSceneTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kSceneTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kSceneTolerance) << what;
}

inline void expectRowsNear(const Matrix& m, std::initializer_list<float> expected, const std::string& what = {})
{
    int i = 0;
    for (float value : expected) {
        EXPECT_NEAR(m.m[i], value, kSceneTolerance) << what << " element " << i;
        ++i;
    }
}

inline Vec3 transformPoint(const Matrix& m, const Vec3& p)
{
    return {m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3],
            m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
            m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]};
}
