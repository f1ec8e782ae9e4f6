/*
 * Tests the GPU queries window: its frame and texture lines as plain strings, then the drawn
 * window. The window test points a GpuQueriesInput at a vector of rows and draws one headless
 * frame. It then keys each text run of the "GPUQueries" draw list by its first word, and the tests
 * check which rows appear, their colour, their indent and the inner total. The filter flags live
 * in gpuQueriesWindowState, so the fixture resets that state before and after each test.
 */
#include "editor/gpu_queries_window.h"

#include "draw_data_inspection.h"
#include "engine/profiler.h"
#include "engine/timer.h"
#include "support/imgui_headless.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

TEST(GpuQueriesLines, FrameLineShowsTimesAndRates)
{
    EXPECT_EQ(gpuQueriesFrameLine(nullptr), "Timer not found");
    TimerNode frame;
    frame.name = "frame";
    // The first frame: no time yet, and no average before 200 samples.
    EXPECT_EQ(gpuQueriesFrameLine(&frame), "<frame>:  0.000(   inffps),AVG: 0.000(   inffps),TOT:0.000");
    // 1/60 s shows as 0.017 and 60.0 fps, and an average of 0.02 s as 50.0 fps.
    frame.last = 1.0f / 60.0f;
    frame.average = 0.02f;
    frame.sum = 12.5;
    EXPECT_EQ(gpuQueriesFrameLine(&frame), "<frame>:  0.017(  60.0fps),AVG: 0.020(  50.0fps),TOT:12.500");
}

TEST(GpuQueriesLines, TextureLineCountsInUseAndTotalIn64Bits)
{
    auto texture = [](uint32_t side, GFXAPI::ImageType type) {
        GFXAPI::Texture t;
        t.width = t.height = side;
        t.imageType = type;
        return t;
    };
    // Each 1024 x 1024 RGBA8 texture is 4,194,304 bytes. Shown in whole millions of bytes, that is
    // 4 in use and 8 in all.
    GFXAPI::Texture a = texture(1024, GFXAPI::RGBA8), b = texture(1024, GFXAPI::RGBA8);
    EXPECT_EQ(gpuQueriesTextureLine({{&a, true}, {&b, false}}), "Volatile Textures: 4/8MB 2 Textures");
    EXPECT_EQ(gpuQueriesTextureLine({}), "Volatile Textures: 0/0MB 0 Textures");
    // 16384 x 16384 RGBA32F is 4.29 GB each: past 32 bits.
    GFXAPI::Texture big = texture(16384, GFXAPI::RGBA32F);
    // 16384 x 16384 x 16 bytes is 4,294,967,296, so 4294 in use and 8589 for the same texture
    // listed twice.
    EXPECT_EQ(gpuQueriesTextureLine({{&big, true}, {&big, false}}), "Volatile Textures: 4294/8589MB 2 Textures");
}

namespace {

GpuTimingRow row(const char* name, uint64_t averageNs, uint32_t depth)
{
    GpuTimingRow r;
    r.name = name;
    r.average = averageNs;
    // The maximum is always 1 ms (1,000,000 ns) above the average, so "five" shows 5.0000
    // [6.0000].
    r.maximum = averageNs + 1000000;
    r.depth = depth;
    return r;
}

class GpuQueriesWindowTest : public ::testing::Test {
protected:
    GpuQueriesWindowTest() { gpuQueriesWindowState() = GpuQueriesWindowState{}; }
    ~GpuQueriesWindowTest() override { gpuQueriesWindowState() = GpuQueriesWindowState{}; }

    // Every text run of the window by its first word.
    std::map<std::string, DrawnText> draw(const std::vector<GpuTimingRow>& rows)
    {
        GpuQueriesInput input;
        input.rows = rows.data();
        input.rowCount = uint32_t(rows.size());
        std::map<std::string, DrawnText> runs;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            DrawGpuQueriesWindowWith(input);
        });
        for (const DrawnText& t : DrawnTexts(*drawListOf("GPUQueries")))
            runs[t.text.substr(0, t.text.find(' '))] = t;
        return runs;
    }

    HeadlessImGui ui;
};

}  // namespace

TEST_F(GpuQueriesWindowTest, RowsFiltersColoursIndentsAndInnerTotal)
{
    const std::vector<GpuTimingRow> rows = {
        row("tiny", 50000, 0),       row("edge", 100000, 0), row("five", 5000000, 2),
        row("twenty", 20000000, 0),  row(nullptr, 3000000, 3), row("deep", 1000000, 3),
        row("third", 300000, 1),
    };
    struct Case {
        bool filter01, filter05;
        std::vector<std::string> shown, hidden;
    };
    // With filter01, "edge" at exactly 0.1 ms is hidden as well as "tiny". Adding filter05 also
    // hides "third" at 0.3 ms, while "deep" at 1 ms stays.
    const Case cases[] = {
        {true, false, {"five", "twenty", "deep", "third"}, {"tiny", "edge"}},
        {false, false, {"tiny", "edge", "five", "twenty", "deep", "third"}, {}},
        {true, true, {"five", "twenty", "deep"}, {"tiny", "edge", "third"}},
    };
    for (const Case& c : cases) {
        gpuQueriesWindowState().filter01 = c.filter01;
        gpuQueriesWindowState().filter05 = c.filter05;
        const std::map<std::string, DrawnText> runs = draw(rows);
        for (const std::string& name : c.shown)
            EXPECT_EQ(runs.count(name), 1u) << name << " " << c.filter01 << c.filter05;
        for (const std::string& name : c.hidden)
            EXPECT_EQ(runs.count(name), 0u) << name << " " << c.filter01 << c.filter05;
    }

    gpuQueriesWindowState().filter05 = false;
    const std::map<std::string, DrawnText> runs = draw(rows);
    ASSERT_EQ(runs.count("five"), 1u);
    EXPECT_EQ(runs.at("five").text, "five : ms:5.0000 [6.0000]");
    EXPECT_EQ(runs.at("five").colour, ImGui::ColorConvertFloat4ToU32(ImVec4(0.5f, 0.5f, 0.6f, 1.0f)));
    EXPECT_EQ(runs.at("twenty").colour, ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.0f, 0.6f, 1.0f)));
    // Indented by (depth + 1) x 20 from the unindented total line.
    const float left = runs.at("Total").position.x;
    // "twenty" at depth 0 sits (0 + 1) x 20 = 20 pixels in, and "five" at depth 2 sits (2 + 1) x
    // 20 = 60.
    EXPECT_FLOAT_EQ(runs.at("twenty").position.x - left, 20.0f);
    EXPECT_FLOAT_EQ(runs.at("five").position.x - left, 60.0f);
    // Rows deeper than 2 add up, shown or not, named or not.
    EXPECT_EQ(runs.at("Total").text, "Total Inner: ms:4.0000");

    // With no rows the inner total is zero. Above, the two depth-3 rows gave 3 + 1 = 4 ms.
    EXPECT_EQ(draw({}).at("Total").text, "Total Inner: ms:0.0000");
}
