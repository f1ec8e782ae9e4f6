/*
 * Drives the GPU profiler against a fake clock, so timings are exact. Each test installs a backend
 * whose queries record FakeGpu::now when issued, then ends a frame to start clean; teardown
 * restores the GL backend. g_fake points the backend's lambdas at the fixture's state. The tests
 * cover name suffixes within a frame, the two-frame read-back delay, depth, the 32-sample history
 * and the bound on the marker table.
 */
#include "engine/profiler.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A GPU clock under the test's control: every issued query records the
// current fake time.
struct FakeGpu {
    // Query ids are handed out in increasing order starting at 1.
    uint32_t nextQuery = 1;
    uint64_t now = 0;
    // Maps each issued query id to the fake time when it was issued.
    std::map<uint32_t, uint64_t> results;
};
FakeGpu* g_fake = nullptr;

const GpuQueryBackend kFakeBackend = {
    [](uint32_t* queries, int count) {
        for (int i = 0; i < count; ++i)
            queries[i] = g_fake->nextQuery++;
    },
    [](uint32_t query) { g_fake->results[query] = g_fake->now; },
    [](uint32_t query) { return g_fake->results.at(query); },
};

class Profiler : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fake = &fake;
        gpuQuerySetBackend(kFakeBackend);
        // Ends a frame before any test scope so that no markers or names from earlier tests are
        // carried over.
        gpuQueryEndFrame();
    }
    void TearDown() override
    {
        gpuQueryEndFrame();
        gpuQuerySetBackend(gpuQueryGLBackend());
        g_fake = nullptr;
    }

    FakeGpu fake;
};

std::map<std::string, GpuTimingRow> namedRows()
{
    uint32_t count = 0;
    const GpuTimingRow* rows = gpuQueryCollect(&count);
    std::map<std::string, GpuTimingRow> named;
    for (uint32_t i = 0; i < count; ++i) {
        // Unnamed rows are skipped; a repeated name keeps its last row.
        if (rows[i].name)
            named[rows[i].name] = rows[i];
    }
    return named;
}

}  // namespace

TEST_F(Profiler, SameNameInOneFrameGetsSuffixes)
{
    {
        ProfileScope a("N");
    }
    {
        ProfileScope b("N");
        EXPECT_EQ(b.name, "N_1");
    }
    {
        ProfileScope c("N");
        EXPECT_EQ(c.name, "N_2");
    }
    // Three scopes give six markers: each scope adds one marker when it opens and one when it
    // closes.
    EXPECT_EQ(gpuQueryFrameMarkerCount(), 6u);
    gpuQueryEndFrame();
    // Suffix counting starts again after the frame ends, so the plain name is free once more.
    ProfileScope again("N");
    EXPECT_EQ(again.name, "N");
}

// Names as long as a project's folder name, or far longer, still get their
// own suffix: a suffix cut off would leave every candidate the same name.
TEST_F(Profiler, LongNamesGetSuffixesInFull)
{
    for (size_t length : {size_t(250), size_t(253), size_t(254), size_t(255), size_t(256), size_t(300),
                          size_t(100000)}) {
        SCOPED_TRACE(length);
        // Ending in 'q' puts a distinct last character right where a suffix is appended.
        const std::string base = std::string(length - 1, 'p') + "q";
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            ProfileScope scope(base.c_str());
            names.push_back(scope.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{base, base + "_1", base + "_2"}));
        // The closings carry the plain names the collection shows.
        const std::map<std::string, GpuTimingRow> rows = namedRows();
        // Only the three opening rows carry names; the closing rows are dropped by namedRows.
        EXPECT_EQ(rows.size(), 3u);
        EXPECT_TRUE(rows.count(base + "_2"));
        gpuQueryEndFrame();
    }
}

TEST_F(Profiler, ReadsTwoFramesBackWithDepthAndHistory)
{
    // Frames with inner scopes of 1000 ns; the collect of frame f reads the
    // ring slot written two frames earlier, which is unissued at first.
    for (int f = 0; f < 40; ++f) {
        {
            ProfileScope outer("Outer", true);
            fake.now += 10;
            {
                ProfileScope inner("Inner", true);
                fake.now += 1000;
            }
        }
        auto rows = namedRows();
        ASSERT_TRUE(rows.count("Outer") && rows.count("Inner"));
        EXPECT_EQ(rows["Outer"].depth, 0u);
        EXPECT_EQ(rows["Inner"].depth, 1u);
        if (f < 2) {
            EXPECT_EQ(rows["Inner"].elapsed, 0u) << "frame " << f;
        } else {
            EXPECT_EQ(rows["Inner"].elapsed, 1000u);
            // Outer spans its own 10 ns plus Inner's 1000 ns, giving 1010.
            EXPECT_EQ(rows["Outer"].elapsed, 1010u);
        }
        if (f == 17) {
            // 16 of 32 history samples written
            EXPECT_EQ(rows["Inner"].average, 500u);
        }
        if (f == 39) {
            // By frame 39, 38 readings have been taken, more than the 32 slots, so every slot
            // holds 1000.
            EXPECT_EQ(rows["Inner"].average, 1000u);
            EXPECT_EQ(rows["Inner"].maximum, 1000u);
        }
        gpuQueryEndFrame();
    }
}

TEST_F(Profiler, MarkerTableIsBoundedAndReportsOnce)
{
    LogCapture log;
    for (uint32_t i = 0; i < kGpuTimingRows + 100; ++i)
        gpuQueryTimestamp("bulk", -1);
    EXPECT_EQ(gpuQueryFrameMarkerCount(), kGpuTimingRows);
    EXPECT_EQ(log.count("GPU timing table is full"), 1);
    uint32_t count = 0;
    gpuQueryCollect(&count);
    EXPECT_EQ(count, kGpuTimingRows);
}

TEST(ProfilerStats, HistoryAverageCountsUnwrittenSamplesAsZero)
{
    GpuTimingRow row;
    for (int i = 0; i < 8; ++i)
        row.history[i] = 4000;
    row.history[9] = 9000;
    uint64_t average = 0, maximum = 0;
    gpuQueryHistoryStats(row, &average, &maximum);
    // The sum is divided by all 32 slots, with slot 8 and slots 10–31 counted as zero: 41000 / 32
    // = 1281 in integer division.
    EXPECT_EQ(average, (8 * 4000 + 9000) / 32u);
    EXPECT_EQ(maximum, 9000u);
}
