/*
 * Checks the parts of the global resources that need no GL context. These are the noise bytes
 * drawn from a seeded xorshift generator, the 16-byte block of global variables, the BRDF table
 * loader with its neutral fallback, and the first texels of the compiled LTC tables.
 */
#include "scene/global_resources.h"

#include "engine/timer.h"
#include "scene/ltc_tables.h"
#include "scene/xorshift.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GlobalResources, NoiseTexelsFollowTheGenerator)
{
    // This is the same seed the generator starts from, so the test can replay its draws.
    XorshiftState state{1249219u, 880833023u, 363685288u};
    // Texel (0, 0) takes four draws in order: one for r, then rgba bytes 0, 2 and 3; rgba byte 1
    // is not drawn but copied, as the checks below show.
    const uint32_t d1 = xorshiftNext(state), d2 = xorshiftNext(state), d3 = xorshiftNext(state),
                   d4 = xorshiftNext(state);
    const NoiseTexels noise = noiseGenerate();
    ASSERT_EQ(noise.r.size(), 65536u);
    ASSERT_EQ(noise.rgba.size(), 65536u * 4);
    EXPECT_EQ(noise.r[0], uint8_t(d1));
    EXPECT_EQ(noise.rgba[0], uint8_t(d2));
    EXPECT_EQ(noise.rgba[2], uint8_t(d3));
    EXPECT_EQ(noise.rgba[3], uint8_t(d4));
    // Texel (1, 0) starts with the fifth draw.
    EXPECT_EQ(noise.r[1], uint8_t(xorshiftNext(state)));

    // Green at (c, r) equals red at (c − 37, r − 17), wrapped mod 256; for example, the green of
    // (0, 0) is the red of (219, 239), since 219 + 37 and 239 + 17 both wrap to 0.
    auto texel = [&](uint32_t column, uint32_t row) { return &noise.rgba[(size_t(row) * 256 + column) * 4]; };
    EXPECT_EQ(texel(37, 17)[1], texel(0, 0)[0]);
    EXPECT_EQ(texel(0, 0)[1], texel(219, 239)[0]);
    // A sparse grid with steps of 51 rows and 7 columns checks the offset across the texture
    // without visiting all 65536 texels.
    for (uint32_t row = 0; row < 256; row += 51)
        for (uint32_t column = 0; column < 256; column += 7)
            ASSERT_EQ(texel((column + 37) % 256, (row + 17) % 256)[1], texel(column, row)[0]) << column << " " << row;

    // A second call gives the same bytes, so no generator state carries over between calls.
    const NoiseTexels again = noiseGenerate();
    EXPECT_EQ(again.r, noise.r);
    EXPECT_EQ(again.rgba, noise.rgba);
}

TEST(GlobalResources, GlobalVariablesBlock)
{
    FrameCounter = 1234;
    // The timer has no fixed value, so it is bounded by readings taken before and after the call.
    const float before = timerGetTime(1.0f);
    GlobalVariables zero = globalVariablesMake(Timestep{});
    uint8_t bytes[16];
    // The raw bytes pin the layout: time, timer and delta at offsets 0, 4 and 8, and the frame
    // counter at 12.
    std::memcpy(bytes, &zero, sizeof bytes);
    float time = -1.0f, timer = -1.0f, delta = -1.0f;
    uint32_t frame = 0;
    std::memcpy(&time, bytes + 0, 4);
    std::memcpy(&timer, bytes + 4, 4);
    std::memcpy(&delta, bytes + 8, 4);
    std::memcpy(&frame, bytes + 12, 4);
    EXPECT_EQ(time, 0.0f);
    EXPECT_GE(timer, before);
    EXPECT_LE(timer, timerGetTime(1.0f));
    EXPECT_EQ(delta, 0.0f);
    EXPECT_EQ(frame, 1234u);

    const GlobalVariables frameValues = globalVariablesMake(Timestep{12.5f, 0.016f, 0});
    EXPECT_EQ(frameValues.time, 12.5f);
    EXPECT_EQ(frameValues.delta, 0.016f);
    FrameCounter = 0;
}

TEST(GlobalResources, BrdfTableFallsBackToANeutralTable)
{
    TempDir dir;
    ScopedAssetsBase base{dir.path()};
    // A table is neutral only if every 4-byte texel equals the fixed pattern checked here.
    auto neutral = [](const std::vector<uint8_t>& table) {
        for (size_t texel = 0; texel < table.size() / 4; ++texel) {
            if (table[texel * 4] != 0x00 || table[texel * 4 + 1] != 0x3C || table[texel * 4 + 2] != 0 ||
                table[texel * 4 + 3] != 0)
                return false;
        }
        return true;
    };
    {
        LogCapture log;
        const std::vector<uint8_t> table = brdfTableLoad();
        // 262144 bytes is 256×256 texels of 4 bytes each; the table keeps that size even when the
        // file is missing.
        EXPECT_EQ(table.size(), 262144u);
        EXPECT_TRUE(neutral(table));
        EXPECT_EQ(log.count("LoadFile: Failed to find a file:"), 1) << log.dump();
    }
    {
        // A file of the wrong size is refused with a message and replaced by the neutral table.
        dir.write(kBrdfTablePath, std::string(1000, 'x'));
        LogCapture log;
        EXPECT_TRUE(neutral(brdfTableLoad()));
        EXPECT_EQ(log.count("BRDF table <brdf_256_256_halffloat.raw> holds 1000 bytes, expected 262144"), 1)
            << log.dump();
    }
    {
        // A file of the right size is returned byte for byte; byte 5 is changed so that the result
        // cannot be mistaken for the neutral or an all-zero table.
        std::string bytes(262144, '\0');
        bytes[5] = 0x42;
        dir.write(kBrdfTablePath, bytes);
        const std::vector<uint8_t> table = brdfTableLoad();
        EXPECT_EQ(std::string(table.begin(), table.end()), bytes);
    }
}

// The fit's first texels are those of the published tables.
TEST(GlobalResources, LtcTablesStartWithTheKnownTexels)
{
    const float ltc1[4][4] = {
        {1, 0, 0, 0.00002f}, {1, 0, 0, 0.000504f}, {1, 0, 0, 0.002016f}, {1, 0, 0, 0.004535f}};
    for (int texel = 0; texel < 4; ++texel) {
        for (int c = 0; c < 4; ++c) {
            const float expected = ltc1[texel][c];
            // The tolerance is 0.1% of the expected value, but never below 1e-6, so tiny entries
            // such as 0.00002 are not held to an impossible bound.
            EXPECT_NEAR(ltcTable1[texel * 4 + c], expected, std::max(1e-6f, expected * 1e-3f)) << texel << " " << c;
            // Each of ltcTable2's first four texels is expected to be (1, 0, 0, 0).
            EXPECT_NEAR(ltcTable2[texel * 4 + c], c == 0 ? 1.0f : 0.0f, 1e-5f) << texel << " " << c;
        }
    }
}
