/*
 * Checks the GTAO parameter blocks and dispatch helpers on the CPU alone. The default depth-mip
 * block and the head of GTAOParams are copied out with memcpy, so their byte layout is what gets
 * tested. The group counts and pyramid level counts are compared against tables of sizes.
 */
#include "renderer/gtao.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GTAO, BlocksCarryTheFixedPyramidConstantsAndTheRadiusAtOffsetZero)
{
    const GTAOGenerateDepthMipsParams mips;
    float words[3];
    // Copying raw bytes pins the layout: the three constants must be the first three floats of a
    // default-built block, in this order.
    std::memcpy(words, &mips, sizeof words);
    EXPECT_FLOAT_EQ(words[0], 0.5f);
    EXPECT_FLOAT_EQ(words[1], 0.615f);
    EXPECT_FLOAT_EQ(words[2], 1.457f);

    GTAOParams params;
    params.radius = 2.75f;
    float block[4];
    std::memcpy(block, &params, sizeof block);
    EXPECT_EQ(block[0], 2.75f);
    EXPECT_EQ(block[1], 0.0f);
    EXPECT_EQ(block[2], 0.0f);
    EXPECT_EQ(block[3], 0.0f);
}

TEST(GTAO, DispatchShapesCoverEveryPixel)
{
    struct Case {
        uint32_t width, height;
        uint32_t pyramidX, pyramidY, mainX, mainY;
    };
    // The rows match rounding up by 16 for the pyramid and by 8 for the main pass. 1080 / 16 =
    // 67.5 gives 68, and 17x9 gives 2x1 pyramid groups and 3x2 main groups.
    const Case cases[] = {
        {1920, 1080, 120, 68, 240, 135},
        {16, 16, 1, 1, 2, 2},
        {17, 9, 2, 1, 3, 2},
        {1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const GTAOGroups pyramid = gtaoPyramidGroups(c.width, c.height);
        const GTAOGroups main = gtaoMainGroups(c.width, c.height);
        EXPECT_EQ(pyramid.x, c.pyramidX) << c.width << "x" << c.height;
        EXPECT_EQ(pyramid.y, c.pyramidY) << c.width << "x" << c.height;
        EXPECT_EQ(main.x, c.mainX) << c.width << "x" << c.height;
        EXPECT_EQ(main.y, c.mainY) << c.width << "x" << c.height;
    }
}

TEST(GTAO, PyramidLevelsFollowTheLargerSide)
{
    struct Case {
        uint32_t width, height, levels;
    };
    // Levels are floor(log2(larger side)) + 1, and 0 for an empty size. So 2048 gives 12, while
    // both 1920 and 1023x2000 give 11.
    const Case cases[] = {{1920, 1080, 11}, {1024, 1, 11}, {1023, 2000, 11}, {2048, 16, 12}, {1, 1, 1}, {0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(gtaoPyramidLevelCount(c.width, c.height), c.levels) << c.width << "x" << c.height;
}
