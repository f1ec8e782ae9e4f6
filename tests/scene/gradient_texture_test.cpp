#include "scene/gradient_texture.h"

#include "graph/resource_storage.h"

#include <gtest/gtest.h>

namespace {

ColorGradient gradient(std::vector<GradientEntry> marks)
{
    ColorGradient result;
    result.entries = std::move(marks);
    return result;
}

}  // namespace

TEST(GradientEvaluation, MarksAlphaAndClamping)
{
    const GradientCieLABCurveEvaluator evaluator;
    using Colour = std::array<float, 4>;
    EXPECT_EQ(evaluator.evaluate(gradient({}), 0.5f), (Colour{0, 0, 0, 1}));

    const ColorGradient one = gradient({{0.2f, 0.4f, 0.6f, 0.8f, 0.5f}});
    for (float x : {-1.0f, 0.0f, 0.5f, 0.7f, 2.0f})
        EXPECT_EQ(evaluator.evaluate(one, x), (Colour{0.2f, 0.4f, 0.6f, 0.8f})) << x;

    // The fourth channel is the first mark's alpha everywhere.
    const ColorGradient ramp = gradient({{0, 0, 0, 0.25f, 0.0f}, {1, 0.5f, 0, 1.0f, 1.0f}});
    for (float x : {0.0f, 0.3f, 1.0f})
        EXPECT_EQ(evaluator.evaluate(ramp, x)[3], 0.25f) << x;
    // The ends, and beyond them the nearest end.
    const Colour low = evaluator.evaluate(ramp, 0.0f);
    const Colour high = evaluator.evaluate(ramp, 1.0f);
    EXPECT_NEAR(low[0], 0.0f, 1e-5f);
    EXPECT_NEAR(high[0], 1.0f, 1e-5f);
    EXPECT_NEAR(high[1], 0.5f, 1e-5f);
    EXPECT_EQ(evaluator.evaluate(ramp, -3.0f), low);
    EXPECT_EQ(evaluator.evaluate(ramp, 3.0f), high);
    // In between the spline is monotonic along a two-mark ramp and passes the middle.
    float previous = -1.0f;
    for (int j = 0; j <= 16; ++j) {
        const float red = evaluator.evaluate(ramp, float(j) / 16.0f)[0];
        EXPECT_GE(red, previous - 1e-6f) << j;
        previous = red;
    }
    EXPECT_NEAR(evaluator.evaluate(ramp, 0.5f)[0], 0.5f, 0.02f);

    // Marks at one position do not make the spline divide by zero.
    const ColorGradient doubled = gradient({{1, 0, 0, 1, 0.2f}, {0, 1, 0, 1, 0.2f}, {0, 0, 1, 1, 0.8f}});
    for (float x : {0.1f, 0.2f, 0.5f, 0.9f}) {
        for (float channel : evaluator.evaluate(doubled, x))
            EXPECT_TRUE(std::isfinite(channel)) << x;
    }
    EXPECT_EQ(evaluator.evaluate(doubled, 0.2f), (Colour{1, 0, 0, 1}));
}
