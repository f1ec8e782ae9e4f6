/*
 * Exercises postglowfx's static helpers with no GL context: the clamped pass count, the ping-pong
 * plan of blur sources and targets, the parameter blocks for the blur and merge passes, and the
 * halved work-texture size. Each test walks a table of cases and prints the input on a failure, so
 * a bad row names itself.
 */
#include "components/post/postglowfx.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Glow, PassCountIsAtLeastOneAndAtMostThirtyTwo)
{
    struct Case {
        float passes;
        int32_t count;
    };
    // The count truncates, then clamps into 1..32: 3.9 gives 3, 1.5 gives 1, 0 and -3 both give 1,
    // and 100 gives 32.
    const Case cases[] = {{0.0f, 1}, {-3.0f, 1}, {1.0f, 1}, {1.5f, 1}, {3.0f, 3}, {3.9f, 3}, {24.0f, 24}, {100.0f, 32}};
    for (const Case& c : cases)
        EXPECT_EQ(postglowfx::PassCount(c.passes), c.count) << c.passes;
}

TEST(Glow, BlurPingPongsBetweenTheWorkTexturesAndTheMergeReadsTheLastTarget)
{
    struct Case {
        int32_t passes;
        std::vector<int32_t> sources;
        std::vector<int32_t> targets;
    };
    // Index 0 is the image and 1 and 2 are the work textures. The first pass reads 0 into 1, and
    // each later pass reads the last target and writes the other one. So 3 passes end on 1 and 4
    // passes end on 2, which is the texture the merge must read.
    const Case cases[] = {{1, {0}, {1}}, {3, {0, 1, 2}, {1, 2, 1}}, {4, {0, 1, 2, 1}, {1, 2, 1, 2}}};
    for (const Case& c : cases) {
        std::vector<int32_t> sources, targets;
        for (const postglowfx::BlurPass& pass : postglowfx::PlanBlur(c.passes)) {
            sources.push_back(pass.source);
            targets.push_back(pass.target);
        }
        EXPECT_EQ(sources, c.sources) << c.passes;
        EXPECT_EQ(targets, c.targets) << c.passes;
    }
}

TEST(Glow, BlocksCarryTheThresholdOnlyInTheFirstPassAndTheMergeKeepsTheLastOne)
{
    const float threshold[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    const float color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    // The glow colour arrives premultiplied by the intensity: 1, 0.5 and 0.25 times 2 give 2, 1
    // and 0.5. The threshold passes through unchanged.
    const GlowParamsBuffer first = postglowfx::BlurParams(0, 960, 540, threshold, color, 2.0f);
    EXPECT_EQ(first.width, 960.0f);
    EXPECT_EQ(first.height, 540.0f);
    EXPECT_FLOAT_EQ(first.inverseWidth, 1.0f / 960.0f);
    EXPECT_FLOAT_EQ(first.inverseHeight, 1.0f / 540.0f);
    EXPECT_EQ(first.threshold[0], 0.1f);
    EXPECT_EQ(first.threshold[2], 0.3f);
    EXPECT_EQ(first.glowColor[0], 2.0f);
    EXPECT_EQ(first.glowColor[1], 1.0f);
    EXPECT_EQ(first.glowColor[2], 0.5f);
    EXPECT_EQ(first.passIndex, 0.0f);

    // Passes 3: the merge carries pass index 2 and a zero threshold.
    const GlowParamsBuffer last = postglowfx::BlurParams(2, 960, 540, threshold, color, 2.0f);
    // The merge takes the full image size, the last pass's index and colour, and a threshold of
    // zero, so the excess is not subtracted a second time.
    const GlowParamsBuffer merge = postglowfx::MergeParams(&last, 1920, 1080);
    EXPECT_EQ(merge.width, 1920.0f);
    EXPECT_EQ(merge.height, 1080.0f);
    EXPECT_FLOAT_EQ(merge.inverseWidth, 1.0f / 1920.0f);
    EXPECT_EQ(merge.passIndex, 2.0f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(merge.threshold[c], 0.0f);
        EXPECT_EQ(merge.glowColor[c], last.glowColor[c]);
    }

    // Nothing blurred: no stale values reach the merge.
    const GlowParamsBuffer empty = postglowfx::MergeParams(nullptr, 64, 32);
    EXPECT_EQ(empty.width, 64.0f);
    EXPECT_EQ(empty.passIndex, 0.0f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(empty.threshold[c], 0.0f);
        EXPECT_EQ(empty.glowColor[c], 0.0f);
    }
}

TEST(Glow, WorkTexturesAreHalfTheImage)
{
    struct Case {
        uint32_t image;
        uint32_t work;
    };
    // Halving rounds down but never below one: 1281 gives 640, 721 gives 360, and 1 stays 1.
    const Case cases[] = {{1920, 960}, {1080, 540}, {1281, 640}, {721, 360}, {1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(postglowfx::WorkSize(c.image), c.work) << c.image;
}
