/*
 * Tests the docking layer on a headless 1000 by 600 display. A DockSpace is split into regions
 * with dockSplit and given windows with dockAddWindow. Every frame runs dockSpaceOverViewport,
 * then each window's Begin and End, then dockEndFrame, in that order. The tests check region
 * rectangles with a 4-pixel gap at each splitter, splitter drags clamped at kDockMinRegion, tabs
 * of which only the selected window is drawn, selection by window name, and the layout's round
 * trip through ImGui's settings text and dockLayoutFromText/dockLayoutToText. They also check that
 * malformed or deeply nested text is refused without changing the layout, and that a dock space
 * inside a window keeps its windows in front of that window.
 */
#include "editor/dock.h"

#include "support/imgui_headless.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr float kWidth = 1000.0f;
constexpr float kHeight = 600.0f;

ImRect windowRect(const char* name)
{
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    // An unknown window gives an empty rectangle, so the expectations on it fail instead of
    // crashing.
    return window ? ImRect(window->Pos, window->Pos + window->Size) : ImRect();
}

// Drawn into this frame's draw data.
bool windowShown(const char* name)
{
    // Only the draw data of the last rendered frame is searched, by each draw list's owner name.
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        if (std::string(data->CmdLists[i]->_OwnerName) == name)
            return true;
    }
    return false;
}

class DockTest : public ::testing::Test {
protected:
    // The HeadlessImGui member is built before this body runs, so a context already exists when
    // the dock hooks are installed.
    DockTest() { dockSetupContext(); }

    // One frame: the space, then each window (its Begin answer kept), then the end of the frame.
    void frame(std::initializer_list<const char*> windows)
    {
        ui.frame([&] {
            dockSpaceOverViewport(space);
            for (const char* name : windows) {
                // Begin's answer is kept per name so the tests can see that a hidden tab gets
                // false.
                began[name] = ImGui::Begin(name);
                ImGui::Text("%s", name);
                ImGui::End();
            }
            // The dock frame is closed only after every window of the frame has been submitted.
            dockEndFrame();
        });
    }

    HeadlessImGui ui{kWidth, kHeight};
    DockSpace space{"Test"};
    std::map<std::string, bool> began;
};

}  // namespace

TEST_F(DockTest, RegionsFillTheDisplayWithAGapForEachSplitter)
{
    // dockSplit returns the index of the first child of the split, and the second child sits at
    // the next index; here the right column (left + 1) is split again into rows.
    int32_t left = dockSplit(space, 0, DockSplit::Columns, 0.25f);
    int32_t right = dockSplit(space, left + 1, DockSplit::Rows, 0.5f);
    dockAddWindow(space, left, "A");
    dockAddWindow(space, right, "B");
    dockAddWindow(space, right + 1, "C");

    // A window's first frame is drawn where its own code put it: it stays out of sight.
    frame({"A", "B", "C"});
    EXPECT_FALSE(windowShown("A"));
    EXPECT_FALSE(windowShown("C"));

    frame({"A", "B", "C"});
    EXPECT_TRUE(windowShown("A"));
    struct Case {
        const char* window;
        ImVec2 min;
        ImVec2 max;
    };
    // 996 pixels beside the gap: a quarter is 249; 596 below it: half is 298.
    const Case cases[] = {
        {"A", {0.0f, 0.0f}, {249.0f, 600.0f}},
        {"B", {253.0f, 0.0f}, {1000.0f, 298.0f}},
        {"C", {253.0f, 302.0f}, {1000.0f, 600.0f}},
    };
    for (const Case& c : cases) {
        ImRect rect = windowRect(c.window);
        EXPECT_EQ(rect.Min.x, c.min.x) << c.window;
        EXPECT_EQ(rect.Min.y, c.min.y) << c.window;
        EXPECT_EQ(rect.Max.x, c.max.x) << c.window;
        EXPECT_EQ(rect.Max.y, c.max.y) << c.window;
    }
    // dockFindWindow gives the index of the region that holds the window, or -1 for a name no
    // region holds.
    EXPECT_EQ(dockFindWindow(space, "C"), right + 1);
    EXPECT_EQ(dockFindWindow(space, "D"), -1);
}

TEST_F(DockTest, DraggingASplitterMovesTheBoundaryAndStopsAtTheSmallestRegion)
{
    int32_t left = dockSplit(space, 0, DockSplit::Columns, 0.25f);
    dockAddWindow(space, left, "A");
    dockAddWindow(space, left + 1, "B");
    frame({"A", "B"});
    frame({"A", "B"});
    // The dirty timer is reset here so that the check after the drag can only pass if the drag
    // itself marked the settings for saving.
    ImGui::GetCurrentContext()->SettingsDirtyTimer = 0.0f;

    // x 251 lies in the gap between A's edge at 249 and B's start at 253, so the press lands on
    // the splitter.
    ui.mouseMove(251.0f, 300.0f);
    frame({"A", "B"});
    ui.mouseDown();
    frame({"A", "B"});
    // Pressing and moving happen in separate frames. A 50-pixel move takes A's edge from 249 to
    // 299 and B's start from 253 to 303.
    ui.mouseMove(301.0f, 310.0f);
    frame({"A", "B"});
    EXPECT_EQ(windowRect("A").Max.x, 299.0f);
    EXPECT_EQ(windowRect("B").Min.x, 303.0f);
    EXPECT_GT(ImGui::GetCurrentContext()->SettingsDirtyTimer, 0.0f) << "the new layout is to be saved";

    // Going far past the left edge drags the boundary only as far as the smallest region allows,
    // and B then stretches to the right edge of the display.
    ui.mouseMove(-400.0f, 310.0f);
    frame({"A", "B"});
    ui.mouseUp();
    frame({"A", "B"});
    EXPECT_EQ(windowRect("A").Max.x, kDockMinRegion);
    EXPECT_EQ(windowRect("B").Max.x, kWidth);
}

TEST_F(DockTest, WindowsSharingARegionAreTabsAndOnlyTheChosenOneIsDrawn)
{
    // Two windows in the same region become tabs, and the first one added starts as the selected
    // tab.
    dockAddWindow(space, 0, "A");
    dockAddWindow(space, 0, "B");
    frame({"A", "B"});
    frame({"A", "B"});
    frame({"A", "B"});
    EXPECT_TRUE(began["A"]);
    EXPECT_FALSE(began["B"]) << "a hidden tab skips its items";
    EXPECT_TRUE(windowShown("A"));
    EXPECT_FALSE(windowShown("B"));
    const float tabHeight = ImGui::GetFrameHeight();
    // The selected window's content starts below the tab bar, which is one frame height tall.
    EXPECT_EQ(windowRect("A").Min.y, tabHeight);

    // The second tab starts one pixel after the first.
    const ImGuiStyle& style = ImGui::GetStyle();
    // firstTab is the width of tab A (text plus frame padding on both sides), so a click 4 pixels
    // beyond it falls inside tab B.
    float firstTab = ImGui::CalcTextSize("A").x + style.FramePadding.x * 2.0f;
    ui.click(firstTab + 4.0f, tabHeight * 0.5f, [&] {
        dockSpaceOverViewport(space);
        for (const char* name : {"A", "B"}) {
            began[name] = ImGui::Begin(name);
            ImGui::End();
        }
        dockEndFrame();
    });
    // Selection is stored as the tab's position in the region, so 1 is B, the second window added.
    EXPECT_EQ(space.nodes[0].selected, 1);
    frame({"A", "B"});
    EXPECT_FALSE(began["A"]);
    EXPECT_TRUE(began["B"]);
    EXPECT_TRUE(windowShown("B"));
    EXPECT_FALSE(windowShown("A"));
    EXPECT_EQ(windowRect("B").Min.y, tabHeight);
}

// A window chosen by name is shown from the next frame, whichever space holds
// it; a name no space holds changes nothing.
TEST_F(DockTest, AWindowChosenByNameIsTheTabShownFromTheNextFrame)
{
    DockSpace other("Other");
    const int32_t left = dockSplit(space, 0, DockSplit::Columns, 0.5f);
    dockAddWindow(space, left, "A");
    dockAddWindow(space, left, "B");
    dockAddWindow(space, left + 1, "C");
    dockAddWindow(other, 0, "D");
    dockAddWindow(other, 0, "E");
    frame({"A", "B", "C"});
    frame({"A", "B", "C"});
    ASSERT_TRUE(windowShown("A"));

    // dockShowWindow changes the selection at once and reports whether a space holds the name; the
    // window itself is drawn from the next frame.
    EXPECT_TRUE(dockShowWindow("B"));
    EXPECT_EQ(space.nodes[size_t(left)].selected, 1);
    frame({"A", "B", "C"});
    EXPECT_TRUE(windowShown("B"));
    EXPECT_FALSE(windowShown("A"));
    EXPECT_TRUE(windowShown("C")) << "the other region keeps its window";

    EXPECT_TRUE(dockShowWindow("E"));
    EXPECT_EQ(other.nodes[0].selected, 1);
    // An unknown name gives false and leaves every region's selection as it was.
    EXPECT_FALSE(dockShowWindow("F"));
    EXPECT_EQ(space.nodes[size_t(left)].selected, 1);
}

TEST_F(DockTest, TheLayoutTravelsInTheSettingsText)
{
    int32_t left = dockSplit(space, 0, DockSplit::Columns, 0.3f);
    dockAddWindow(space, left, "A");
    dockAddWindow(space, left + 1, "B");
    // The "##" suffix is kept as part of the name in the saved text.
    dockAddWindow(space, left + 1, "C##hidden id");
    space.nodes[size_t(left + 1)].selected = 1;
    frame({"A", "B", "C##hidden id"});

    size_t size = 0;
    std::string saved = ImGui::SaveIniSettingsToMemory(&size);
    EXPECT_NE(saved.find("[Dock][Test]\n"
                         "Split=Columns,0.3\n"
                         "Leaf=0\n"
                         "Window=A\n"
                         "Leaf=1\n"
                         "Window=B\n"
                         "Window=C##hidden id\n"),
              std::string::npos)
        << saved;

    // Both the ratio and the selection are changed before loading, so the test can see that
    // loading restores each of them.
    space.nodes[0].ratio = 0.8f;
    space.nodes[size_t(left + 1)].selected = 0;
    ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
    EXPECT_FLOAT_EQ(space.nodes[0].ratio, 0.3f);
    EXPECT_EQ(space.nodes[size_t(dockFindWindow(space, "B"))].selected, 1);
    // Saving right after loading gives exactly the first text, so a load and save cycle is stable.
    EXPECT_EQ(ImGui::SaveIniSettingsToMemory(), saved);
}

// Whatever ratio the text gives, the layout written from it reads back as the
// same text: ratios beyond the smallest region's are read as that bound.
TEST_F(DockTest, EveryRatioReadIsWrittenSoThatItReadsBackTheSame)
{
    struct Case {
        const char* given;
        float read;
    };
    // Ratios read from text are held to the range 0.001 to 0.999; a value that would round to 0 or
    // 1 when written reads as the nearer bound.
    const Case cases[] = {
        {"1e-07", 0.001f},         // written as 0.000000 by six fixed digits
        {"0.0000004", 0.001f},
        {"0.0009999", 0.001f},
        {"0.001", 0.001f},
        {"0.123456789", 0.123456789f},  // more digits than six
        {"0.5", 0.5f},
        {"0.999", 0.999f},
        {"0.9999996", 0.999f},     // written as 1.000000 by six fixed digits
        {"0.99999999", 0.999f},    // 1 as a float
        {"1e-50", 0.001f},         // 0 as a float
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // The root is a column split. Its second child is a row split with the same ratio, so both
        // a top-level split and a nested split are parsed.
        const std::string text = std::string("Split=Columns,") + c.given + "\nLeaf=0\nWindow=A\n"
                                 "Split=Rows," + c.given + "\nLeaf=0\nLeaf=0\nWindow=B\n";
        LogCapture log;
        ASSERT_TRUE(dockLayoutFromText(space, text)) << log.dump();
        EXPECT_EQ(space.nodes[0].ratio, c.read);
        const std::string written = dockLayoutToText(space);

        DockSpace other("Other");
        ASSERT_TRUE(dockLayoutFromText(other, written)) << written;
        EXPECT_EQ(other.nodes[0].ratio, c.read);
        EXPECT_EQ(dockLayoutToText(other), written);
        // Clamping a ratio is not treated as an error, so nothing is logged.
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }

    // A layout built in code keeps the same bounds.
    DockSpace built("Built");
    // dockSplit applies the same bounds: 1e-9 becomes 0.001 and 1.0 becomes 0.999.
    int32_t first = dockSplit(built, 0, DockSplit::Rows, 1e-9f);
    dockSplit(built, first + 1, DockSplit::Columns, 1.0f);
    EXPECT_EQ(built.nodes[0].ratio, 0.001f);
    EXPECT_EQ(built.nodes[size_t(first + 1)].ratio, 0.999f);
    DockSpace copy("Copy");
    ASSERT_TRUE(dockLayoutFromText(copy, dockLayoutToText(built)));
    EXPECT_EQ(dockLayoutToText(copy), dockLayoutToText(built));
}

TEST_F(DockTest, TextThatIsNotALayoutChangesNothing)
{
    int32_t left = dockSplit(space, 0, DockSplit::Rows, 0.4f);
    dockAddWindow(space, left, "A");
    dockAddWindow(space, left + 1, "B");
    const std::string before = dockLayoutToText(space);
    // Each text fails in a different way: wrong kind of split, ratio out of range, zero or NaN
    // ratio, missing ratio, missing child, bad leaf number, second root, or a window line with no
    // leaf. Any one failure rejects the whole text.
    const char* texts[] = {
        "",
        "garbage\n",
        "Split=Diagonal,0.5\nLeaf=0\nLeaf=0\n",
        "Split=Columns,1.5\nLeaf=0\nLeaf=0\n",
        "Split=Columns,0\nLeaf=0\nLeaf=0\n",
        "Split=Columns,nan\nLeaf=0\nLeaf=0\n",
        "Split=Columns\nLeaf=0\nLeaf=0\n",
        "Split=Rows,0.5\nLeaf=0\n",             // a split without its second child
        "Leaf=-1\nWindow=A\n",
        "Leaf=one\n",
        "Leaf=0\nWindow=A\nLeaf=0\n",             // a second root
        "Window=A\n",
    };
    for (const char* text : texts) {
        LogCapture log;
        EXPECT_FALSE(dockLayoutFromText(space, text)) << text;
        // The log message names the space, here "Test".
        EXPECT_TRUE(log.contains("Dock layout <Test> in the settings is not valid; the layout stays as it was"))
            << text;
        EXPECT_EQ(dockLayoutToText(space), before) << text;
    }

    // Deep nesting is refused rather than followed.
    std::string deep;
    // One hundred splits nested inside one another, each with a leaf as its first child.
    for (int i = 0; i < 100; ++i)
        deep += "Split=Rows,0.5\nLeaf=0\n";
    deep += "Leaf=0\n";
    EXPECT_FALSE(dockLayoutFromText(space, deep));
    EXPECT_EQ(dockLayoutToText(space), before);
}

TEST_F(DockTest, WindowsTheTextLeavesOutGoToItsFirstLeafAndARepeatedWindowKeepsItsFirstPlace)
{
    int32_t left = dockSplit(space, 0, DockSplit::Columns, 0.5f);
    dockAddWindow(space, left, "A");
    dockAddWindow(space, left + 1, "B");
    dockAddWindow(space, left + 1, "C");
    // CRLF line ends and blank lines are accepted. Windows the text leaves out (A and C) are
    // appended to the first leaf after the windows it lists, a new name (D) is kept, and a second
    // B is dropped. The ratio is written back in its short form, 0.25.
    ASSERT_TRUE(dockLayoutFromText(space, "Split=Rows,0.250000\r\n"
                                          "Leaf=0\n"
                                          "Window=B\n"
                                          "\n"
                                          "Leaf=0\n"
                                          "Window=D\n"
                                          "Window=B\n"));
    EXPECT_EQ(dockLayoutToText(space), "Split=Rows,0.25\n"
                                       "Leaf=0\n"
                                       "Window=B\n"
                                       "Window=A\n"
                                       "Window=C\n"
                                       "Leaf=0\n"
                                       "Window=D\n");
}

TEST_F(DockTest, ASpaceInsideAWindowKeepsItsWindowsInFrontOfIt)
{
    // Host belongs to the outer space, and the inner space is drawn inside Host's Begin/End pair.
    dockAddWindow(space, 0, "Host");
    DockSpace inner("Inner space");
    dockAddWindow(inner, 0, "Inner");
    auto draw = [&] {
        dockSpaceOverViewport(space);
        if (ImGui::Begin("Host")) {
            dockSpaceInWindow(inner);
            ImGui::Begin("Inner");
            ImGui::Text("inside");
            ImGui::End();
        }
        ImGui::End();
        dockEndFrame();
    };
    // Three frames pass so that both levels have placed their windows before the test measures
    // them.
    for (int i = 0; i < 3; ++i)
        ui.frame(draw);
    ImGuiWindow* host = ImGui::FindWindowByName("Host");
    ImGuiWindow* window = ImGui::FindWindowByName("Inner");
    ASSERT_TRUE(host && window);
    // The inner window lies wholly inside the host's inner rectangle.
    EXPECT_TRUE(host->InnerRect.Contains(ImRect(window->Pos, window->Pos + window->Size)));

    // A click on the host's title bar brings the host to the front; its windows follow.
    ui.click(host->Pos.x + 20.0f, host->Pos.y + 5.0f, draw);
    // A larger display index means the window is drawn later, in front of the host.
    EXPECT_GT(ImGui::FindWindowDisplayIndex(window), ImGui::FindWindowDisplayIndex(host));
    EXPECT_TRUE(windowShown("Inner"));
}
