/*
 * Checks curveEvaluate on curves built by makeCurve, one table row per interpolation mode or edge
 * case, each with an input x and its expected output. A closing loop checks that empty curves
 * return 0 in modes 0 to 6.
 */
#include "scene/curve_texture.h"

#include "graph/cvar.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CurveTexture, EvaluationByMode)
{
    struct Case {
        const char* what;
        CvarCurve curve;
        float x;
        float expected;
    };
    // Three keys that rise to 1 at x = 0.5 and fall back to 0, shared by the discrete and cubic
    // rows.
    const std::vector<std::pair<float, float>> steps = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}};
    // Out of range the modes differ. Linear extends its first segment below the first key: slope 2
    // from (0.5, 1) gives 0 at x = 0. Above the last key it holds the last value instead.
    // Predefined modes ignore the keys, so smoothstep at 0.25 is 3·0.0625 − 2·0.015625 = 0.15625.
    // Mode 9 gives 0 between keys but the last value past them, and of two keys at one x the first
    // wins.
    const Case cases[] = {
        {"linear middle", makeCurve(CurveLinear, {{0, 0}, {1, 1}}), 0.25f, 0.25f},
        {"linear below the first key extends the line", makeCurve(CurveLinear, {{0.5f, 1}, {1, 2}}), 0.0f, 0.0f},
        {"above the last key", makeCurve(CurveLinear, {{0, 0}, {1, 3}}), 2.0f, 3.0f},
        {"discrete up to the key", makeCurve(CurveDiscrete, steps), 0.5f, 0.0f},
        {"discrete after the key", makeCurve(CurveDiscrete, steps), 0.51f, 1.0f},
        {"discrete at 0", makeCurve(CurveDiscrete, steps), 0.0f, 0.0f},
        {"cubic through a key", makeCurve(CurveCubic, steps), 0.5f, 1.0f},
        // a0 = 0 - 1 - 0 + 0 = -1, a1 = 0 - 0 + 1 = 1, a2 = 1 - 0 = 1 at t = 0.5.
        {"cubic between keys", makeCurve(CurveCubic, steps), 0.25f, -0.125f + 0.25f + 0.5f},
        {"one key", makeCurve(CurveLinear, {{0.3f, 7}}), 0.0f, 7.0f},
        {"predefined linear", makeCurve(CurvePredefinedLinear01, {{0, 5}}), 0.3f, 0.3f},
        {"predefined quadratic", makeCurve(CurvePredefinedQuadratic01, {{0, 5}}), 0.5f, 0.25f},
        {"predefined smoothstep", makeCurve(CurvePredefinedSmoothstep01, {{0, 5}}), 0.25f, 0.15625f},
        {"unknown mode inside the keys", makeCurve(9, {{0, 1}, {1, 1}}), 0.5f, 0.0f},
        {"unknown mode past the keys", makeCurve(9, {{0, 1}, {1, 4}}), 1.5f, 4.0f},
        {"two keys at one x", makeCurve(CurveLinear, {{0, 2}, {0, 5}}), 0.0f, 2.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(curveEvaluate(c.curve, c.x), c.expected) << c.what;

    // No keys: 0 in every mode, without reading a key.
    for (int32_t mode = 0; mode <= 6; ++mode)
        EXPECT_EQ(curveEvaluate(makeCurve(mode, {}), 0.5f), 0.0f) << mode;
}
