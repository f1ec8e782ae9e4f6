/*
 * Checks the ribbon renderer's free helper functions against tables of inputs and expected
 * results: the index pattern for a batch of 64 ribbons, the counts of snapshot groups and draw
 * instances, the clamping of a project's segment value, and the snapshot clock. The clock cases
 * call ribbonClockAdvance and then ribbonClockProgress on the same RibbonClock each frame.
 */
#include "components/particles/particlerendererribbonfx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(RibbonIndexPattern, TwoTrianglesPerSegmentOfSixtyFourRibbons)
{
    struct Case {
        int32_t segments;
        size_t indices;
    };
    // Each ribbon of S segments gives S − 1 quads of six indices, times 64 ribbons: 16 gives
    // 15·6·64 = 5760, and 1 gives none.
    for (const Case& c : {Case{16, 5760}, Case{8, 2688}, Case{2, 384}, Case{1, 0}}) {
        SCOPED_TRACE(c.segments);
        const std::vector<uint32_t> pattern = ribbonIndexPattern(c.segments);
        ASSERT_EQ(pattern.size(), c.indices);
        if (pattern.empty())
            continue;
        const uint32_t s = uint32_t(c.segments);
        // The first quad joins vertices 0, 1 to 2, 3 as triangles 0-1-3 and 0-3-2.
        EXPECT_EQ(pattern[0], 0u);
        EXPECT_EQ(pattern[1], 1u);
        EXPECT_EQ(pattern[2], 3u);
        EXPECT_EQ(pattern[3], 0u);
        EXPECT_EQ(pattern[4], 3u);
        EXPECT_EQ(pattern[5], 2u);
        // Ribbon r's first segment starts at vertex 2 S r; the last index
        // reaches the last ribbon's last vertex.
        EXPECT_EQ(pattern[6 * (s - 1)], 2 * s);
        uint32_t highest = 0;
        for (uint32_t index : pattern)
            highest = std::max(highest, index);
        EXPECT_EQ(highest, 2 * s * 64 - 1);
    }
}

TEST(RibbonCounts, SnapshotsCoverEverySlotWhileIndexedDrawsTakeWholeBatches)
{
    struct Case {
        int32_t capacity;
        uint32_t snapshotGroups;
        uint32_t stripInstances;
        uint32_t batchInstances;  // of 64 ribbons
    };
    // Groups round up to whole 64s, strip draws take one instance per slot, batches round down:
    // 30000/64 is 468.75, so 469 groups and 468 batches.
    const Case cases[] = {
        {30000, 469, 30000, 468},  // 29952 ribbons in batches
        {64, 1, 64, 1},
        {100, 2, 100, 1},
        {63, 1, 63, 0},
        {0, 0, 0, 0},
        {-2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(ribbonSnapshotGroups(c.capacity), c.snapshotGroups);
        EXPECT_EQ(ribbonDrawInstances(c.capacity, true), c.stripInstances);
        EXPECT_EQ(ribbonDrawInstances(c.capacity, false), c.batchInstances);
    }
}

TEST(RibbonSegments, ProjectValuesBecomeOneToTwoHundredFiftySix)
{
    struct Case {
        double value;
        int32_t segments;
    };
    // Values round up (15.2 gives 16) and clamp to 1..256; NaN gives 1.
    const Case cases[] = {{16, 16}, {15.2, 16}, {1, 1}, {0, 1}, {-3, 1}, {100000, 256}, {1e300, 256},
                          {std::nan(""), 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ribbonSegmentsFrom(c.value), c.segments) << c.value;
}

TEST(RibbonClock, AtMostOneNewSlotPerFrameAndTheFractionKept)
{
    // Frames of 0.03 s, a snapshot every 0.05 s.
    RibbonClock clock;
    // The clock holds 0.03, then 0.06, which starts a slot and keeps 0.01 (progress 0.2), then
    // 0.04, then 0.07, which keeps 0.02 (progress 0.4).
    const bool expected[] = {false, true, false, true};
    const float progress[] = {0.6f, 0.2f, 0.8f, 0.4f};
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(ribbonClockAdvance(clock, 0.03f, 0.05f), expected[frame]) << frame;
        EXPECT_NEAR(ribbonClockProgress(clock, 0.05f), progress[frame], 1e-5f) << frame;
    }
    EXPECT_EQ(clock.samples, 2);

    // A long frame starts one slot only.
    RibbonClock slow;
    slow.clock = 0.01f;
    // 1.01 s spans thirty intervals, yet one slot starts and 0.01 s stays.
    EXPECT_TRUE(ribbonClockAdvance(slow, 1.0f, 1.0f / 30.0f));
    EXPECT_EQ(slow.samples, 1);
    EXPECT_NEAR(slow.clock, 0.01f, 1e-6f);

    // Hostile values start nothing.
    RibbonClock hostile;
    EXPECT_FALSE(ribbonClockAdvance(hostile, std::nanf(""), 0.05f));
    EXPECT_FALSE(ribbonClockAdvance(hostile, 0.03f, 0.0f));
    EXPECT_FALSE(ribbonClockAdvance(hostile, -1.0f, 0.05f));
    EXPECT_EQ(hostile.samples, 0);
    EXPECT_EQ(ribbonClockProgress(hostile, 0.0f), 0.0f);
}
