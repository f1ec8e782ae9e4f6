/*
 * Tests the engine's global timer, the log line a ScopedTimer writes, and the frame timer node.
 * The clock test depends on the order of timerReset, pause and resume, since all three share one
 * clock. The node test depends on the frame node holding no samples yet when the test starts.
 */
#include "engine/timer.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

TEST(Timer, FrozenClockStandsStillAndResumesWhereItStopped)
{
    timerReset();
    EXPECT_FALSE(timerIsPaused());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const float read = timerGetTime();  // the frame's reading
    timerPause();
    EXPECT_TRUE(timerIsPaused());
    // The paused clock answers the last reading, however long it stands.
    float a = timerGetTime();
    EXPECT_EQ(a, read);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    float b = timerGetTime();
    EXPECT_EQ(a, b);
    timerResume();
    EXPECT_FALSE(timerIsPaused());
    float c = timerGetTime();
    // The 20 ms paused do not count.
    EXPECT_LT(c - a, 0.015f);
    EXPECT_GE(c, a);
    // A second resume has no pause to make up for.
    timerResume();
    EXPECT_LT(timerGetTime() - a, 0.015f);
    EXPECT_FLOAT_EQ(timerGetTime(0.0f), 0.0f);
}

TEST(Timer, ScopedTimerLogsMillisecondsAndSeconds)
{
    LogCapture log;
    {
        ScopedTimer timer("ProjectLoading");
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
    // The timer logs exactly once, when it leaves the block.
    ASSERT_EQ(log.lines().size(), 1u);
    std::smatch match;
    const std::string& line = log.lines()[0];
    ASSERT_TRUE(std::regex_search(line, match, std::regex(R"("ProjectLoading : (\d+)ms : (\d+\.\d{4})s")"))) << line;
    int ms = std::stoi(match[1]);
    EXPECT_GE(ms, 12);
    // The seconds field has four decimals and must equal the milliseconds divided by 1000, to
    // within 1e-4.
    EXPECT_NEAR(std::stod(match[2]), ms / 1000.0, 1e-4);
}

TEST(TimerNodes, FrameNodeStatisticsSkipFirst200Samples)
{
    LogCapture log;
    // The frame node may already exist from an earlier test, so it is created only when the lookup
    // finds none.
    TimerNode* node = timerFindNode(timerGetPath());
    if (!node) {
        node = timerCreateNode();
        EXPECT_TRUE(log.contains("\"Created frame\""));
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(timerFindNode("frame"), node);
    // A second create is refused: it returns null and logs a line.
    EXPECT_EQ(timerCreateNode(), nullptr);
    EXPECT_TRUE(log.contains("Timer node already created:frame (frame)"));

    uint32_t before = node->count;
    ASSERT_EQ(before, 0u) << "another test added samples";
    for (int i = 0; i < 200; ++i)
        timernodeAddValue(node, 5.0f);
    // The first 200 samples are counted and stored but leave average and sum at 0, while last
    // still follows them.
    EXPECT_EQ(node->average, 0.0f);
    EXPECT_EQ(node->sum, 0.0);
    EXPECT_EQ(node->last, 5.0f);
    timernodeAddValue(node, 1.0f);
    timernodeAddValue(node, 3.0f);
    EXPECT_FLOAT_EQ(node->average, 2.0f);
    // Samples 201 and 202 start the statistics: the sum is 1 + 3 = 4 and the average 4 / 2 = 2.
    EXPECT_DOUBLE_EQ(node->sum, 4.0);

    // Growth past the first 10000-sample block keeps every sample.
    for (int i = 0; i < 10000; ++i)
        timernodeAddValue(node, 2.0f);
    EXPECT_EQ(node->count, 10202u);
    // 10202 samples outgrow the first 10000-slot block, so the capacity grows to 20000.
    EXPECT_EQ(node->capacity, 20000u);
    EXPECT_EQ(node->values[0], 5.0f);
    EXPECT_EQ(node->values[10201], 2.0f);
}
