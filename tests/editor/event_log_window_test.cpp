#include "editor/event_log_window.h"

#include "engine/event_log.h"
#include "support/imgui_headless.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class EventLogWindowTest : public ::testing::Test {
protected:
    EventLogWindowTest()
    {
        EventLog::Clear();
        setFilter("");
    }
    ~EventLogWindowTest() override
    {
        EventLog::Clear();
        setFilter("");
    }

    static void setFilter(const char* text)
    {
        ImGuiTextFilter& filter = eventLogFilter();
        std::strncpy(filter.InputBuf, text, sizeof filter.InputBuf - 1);
        filter.Build();
    }

    static void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        DrawEventLog();
    }

    // The window sits at the origin: its first row of widgets starts below the
    // title bar, inside the window padding.
    static ImVec2 buttonCentre(int index)
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        float x = style.WindowPadding.x;
        const char* labels[] = {"Clear", "Copy"};
        for (int i = 0; i < index; ++i)
            x += ImGui::CalcTextSize(labels[i]).x + style.FramePadding.x * 2.0f + style.ItemSpacing.x;
        float width = ImGui::CalcTextSize(labels[index]).x + style.FramePadding.x * 2.0f;
        float y = ImGui::GetFrameHeight() + style.WindowPadding.y;
        return ImVec2(x + width * 0.5f, y + ImGui::GetFrameHeight() * 0.5f);
    }

    // What "Copy" puts on the clipboard: the lines the window shows.
    std::string copied()
    {
        ImGui::SetClipboardText("");
        ui.frame(draw);
        ImVec2 copy = buttonCentre(1);
        ui.click(copy.x, copy.y, draw);
        ui.mouseMove(-100.0f, -100.0f);
        return ImGui::GetClipboardText();
    }

    HeadlessImGui ui;
};

// The log's scrolling region as the last frame left it.
ImGuiWindow* scrollingRegion()
{
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).rfind("Event log/scrolling", 0) == 0)
            return window;
    }
    return nullptr;
}

}  // namespace

TEST_F(EventLogWindowTest, FilterDecidesByTheFirstTermFoundAndCopyTakesTheLinesShown)
{
    EventLog::AddLog("%s", "Shader compile error\nWarning: unused\nall fine\nshader warning\nERROR in link\n");
    // The library's capture ends with a line break of its own; without a
    // filter the whole text is one item, its own last line break included.
    struct Case {
        const char* filter;
        const char* shown;
    };
    const Case cases[] = {
        {"", "Shader compile error\nWarning: unused\nall fine\nshader warning\nERROR in link\n\n"},
        {"-warning", "Shader compile error\nall fine\nERROR in link\n"},
        {"error,-shader", "Shader compile error\nERROR in link\n"},
        {"-shader,error", "ERROR in link\n"},
        {" fine ", "all fine\n"},
        {"nothing like it", "\n"},
    };
    for (const Case& c : cases) {
        setFilter(c.filter);
        EXPECT_EQ(copied(), c.shown) << "filter '" << c.filter << "'";
    }
}

TEST_F(EventLogWindowTest, ALogWithoutANewlineIsOneLineShownOrHiddenWhole)
{
    EventLog::AddLog("%s", "link error: 100% of %d");
    setFilter("error");
    EXPECT_EQ(copied(), "link error: 100% of %d\n");
    setFilter("-error");
    EXPECT_EQ(copied(), "\n");
    setFilter("");
    EXPECT_EQ(copied(), "link error: 100% of %d\n");
}

// A final newline opens no empty line: with a filter that only excludes, the
// two lines are two rows, whether the log ends with a newline or not.
TEST_F(EventLogWindowTest, AFinalNewlineOpensNoLine)
{
    setFilter("-x");
    for (const char* text : {"a\nb\n", "a\nb"}) {
        SCOPED_TRACE(text);
        EventLog::Clear();
        EventLog::AddLog("%s", text);
        ui.frame(draw);
        ui.frame(draw);
        ImGuiWindow* region = scrollingRegion();
        ASSERT_NE(region, nullptr);
        EXPECT_FLOAT_EQ(region->ContentSize.y,
                        2.0f * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y);
    }
}

TEST_F(EventLogWindowTest, ClearEmptiesTheLogAndDrawingConsumesTheScrollRequest)
{
    EventLog::AddLog("%s", "one\ntwo\n");
    ui.frame(draw);
    EXPECT_FALSE(eventLog().scrollToBottom);
    ImVec2 clear = buttonCentre(0);
    ui.click(clear.x, clear.y, draw);
    EXPECT_TRUE(eventLog().text.empty());
    EXPECT_TRUE(eventLog().lineEnds.empty());
    EventLog::AddLogLine("%s", "again");
    EXPECT_EQ(eventLog().lineEnds, (std::vector<int32_t>{5}));
}

// The walk over the lines sees what was added or cleared since the last
// frame; an append without a line break is continued by the next one.
TEST_F(EventLogWindowTest, LinesAddedOrClearedAwayBetweenFramesFollowTheFilter)
{
    setFilter("keep");
    EventLog::AddLog("%s", "keep 1\ndrop 2\nkeep 3");
    EXPECT_EQ(copied(), "keep 1\nkeep 3\n");
    EventLog::AddLogLine("%s", " and 4");
    EventLog::AddLog("%s", "drop 5\nkeep 6\n");
    EXPECT_EQ(copied(), "keep 1\nkeep 3 and 4\nkeep 6\n");

    // A clear and more lines than before, all between two frames.
    EventLog::Clear();
    EventLog::AddLog("%s", "drop a\ndrop b\nkeep c\ndrop d\ndrop e\nkeep f\n");
    EXPECT_EQ(copied(), "keep c\nkeep f\n");
}

// A message longer than the window is wide stays one row: the region
// scrolls sideways to it; so with a filter.
TEST_F(EventLogWindowTest, LongLinesStayWholeAndTheRegionScrollsSideways)
{
    const std::string message =
        "Could not link program vs:[text:Custom] fs:[text:Custom] gs:none : error: linking with "
        "uncompiled/unspecialized shader INLINE_POSTPROCESS_BLOCK:1(14): error: `not_glsl' undeclared";
    EventLog::AddLogLine("%s", message.c_str());
    EventLog::AddLogLine("%s", "short");
    auto draw = [] {
        ImGui::SetWindowPos("Event log", ImVec2(0.0f, 0.0f));
        ImGui::SetWindowSize("Event log", ImVec2(300.0f, 400.0f));
        DrawEventLog();
    };
    for (const char* filter : {"link,short", ""}) {
        SCOPED_TRACE(filter);
        setFilter(filter);
        for (int i = 0; i < 3; ++i)
            ui.frame(draw);
        ImGuiWindow* region = scrollingRegion();
        ASSERT_NE(region, nullptr);
        EXPECT_GT(region->ScrollMax.x, ImGui::CalcTextSize(message.c_str()).x - 300.0f);
        const std::vector<DrawnText> texts = DrawnTexts(*region->DrawList);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1].text, "short");
        EXPECT_GT(texts[1].position.y, texts[0].position.y);
    }
}

// Only the lines in view are drawn, with a filter as without one; the region
// is as tall as all of them, so that scrolled to the end it shows the last.
TEST_F(EventLogWindowTest, OnlyTheLinesInViewAreDrawnAndTheEndIsReached)
{
    for (int i = 0; i < 5000; ++i)
        EventLog::AddLog("line %d\n", i);
    for (const char* filter : {"", "line"}) {
        SCOPED_TRACE(filter);
        setFilter(filter);
        eventLog().scrollToBottom = true;
        for (int i = 0; i < 3; ++i)
            ui.frame(draw);
        ImGuiWindow* region = scrollingRegion();
        ASSERT_NE(region, nullptr);
        const std::vector<DrawnText> texts = DrawnTexts(*region->DrawList);
        const float lineHeight = ImGui::GetTextLineHeight();
        EXPECT_LE(texts.size(), size_t(region->Size.y / lineHeight) + 3);
        EXPECT_GE(region->ScrollMax.y, 4900.0f * lineHeight);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back().text, "line 4999");
        EXPECT_LE(texts.back().position.y + ImGui::GetFontSize(), region->InnerClipRect.Max.y + 0.5f);
    }
}
