/*
 * Exercises the timeline widget headlessly, one ImGui frame per input step. FakeSequence supplies
 * rows and clips and records every edit callback and content request. Timeline hosts the widget in
 * a full-window, undecorated window and feeds it mouse positions computed from style padding and
 * fixed layout sizes: a 300 px legend column, 20 px row bars and a 20 px ruler. The tests then
 * check what came back: drawn text, vertex counts and colours, recorded callbacks, and the frame,
 * selection and zoom values the widget wrote through its pointer arguments. Press, move and
 * release each draw exactly one frame, so every gesture spans at least three frames.
 */
#include "editor/imsequencer.h"

#include "support/imgui_headless.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using ImSequencer::ClipSelection;

// Both the hosting window and the headless display use this size, so the window fills the whole
// screen.
constexpr float kWidth = 1280.0f;
constexpr float kHeight = 720.0f;

// Rows with clips and extra heights; records what the widget asks of it.
class FakeSequence : public ImSequencer::SequenceInterface {
public:
    // clips holds inclusive (start, end) frame pairs, listed in drawing order. extra is the height
    // in pixels that RowExtraHeight reports, which is what makes the widget request DrawRowDetails
    // for that row.
    struct Row {
        std::vector<std::pair<int, int>> clips;
        int extra = 0;
    };

    int FirstFrame() override { return first; }
    int LastFrame() override { return last; }
    int RowCount() override { return int(rows.size()); }
    // Counts edit sessions: each drag should open exactly one and close it with EndClipEdit.
    void BeginClipEdit(int, int) override { ++begins; }
    // Keeps each delta in call order so a test can compare it with the mouse offset in whole
    // frames.
    void OnClipMoved(int, int, int delta) override { moves.push_back(delta); }
    // Writes straight into rows, so after a drag the test reads the clip's final range from the
    // same data the widget reads.
    void SetClipStart(int row, int clip, int frame) override { rows[size_t(row)].clips[size_t(clip)].first = frame; }
    void SetClipEnd(int row, int clip, int frame) override { rows[size_t(row)].clips[size_t(clip)].second = frame; }
    void EndClipEdit() override { ++ends; }
    int RowTypeCount() override { return 0; }
    const char* RowTypeName(int) override { return ""; }
    const char* RowLabel(int row) override
    {
        // The string is kept in a member so the returned pointer stays valid after this call
        // returns; each call overwrites the previous label.
        label = "row " + std::to_string(row);
        return label.c_str();
    }
    int ClipCount(int row) override { return int(rows[size_t(row)].clips.size()); }
    int RowIndent(int) override { return 0; }
    uint32_t RowLabelColour(int) override { return 0xFFFFFFFF; }
    // Every out-pointer is checked separately, so the widget may ask for any subset of the values.
    void GetClip(int row, int clip, int* start, int* end, int* type, uint32_t* colour) override
    {
        const std::pair<int, int>& range = rows[size_t(row)].clips[size_t(clip)];
        if (start)
            *start = range.first;
        if (end)
            *end = range.second;
        if (type)
            *type = 0;
        if (colour)
            *colour = 0xFF806040;
    }
    int RowExtraHeight(int row) override { return rows[size_t(row)].extra; }
    // Always reports success, so an expand request is never refused.
    bool ToggleRowExpanded(int) override { return true; }
    void DrawRowDetails(int row, ImDrawList*, const ImRect& clipRect, const ImRect&, const ImRect&, const ImRect&,
                        bool) override
    {
        // Stores the row and its lane rectangle, so tests can check which rows got detail requests
        // and where their lanes sit.
        details.push_back({row, clipRect});
    }
    void DrawRowSummary(int row, ImDrawList*, const ImRect& clipRect, const ImRect&, bool) override
    {
        // Rows with clips request a summary only while the widget is expanded; the tests count
        // these entries.
        summaries.push_back({row, clipRect});
    }

    std::vector<Row> rows;
    int first = 0;
    int last = 1000;
    int begins = 0;
    int ends = 0;
    std::vector<int> moves;
    std::vector<std::pair<int, ImRect>> details;
    std::vector<std::pair<int, ImRect>> summaries;
    std::string label;
};

// Starting values for the widget's in/out pointers; tests set only the fields they need with
// designated initialisers. A zoom of 1 puts one frame on one pixel, as frameX shows.
struct WidgetArgs {
    int frame = 0;
    bool expanded = true;
    ClipSelection selection{};
    int first = 0;
    float zoom = 1.0f;
};

// The widget alone in a full-screen window without decorations. The first
// frame only lays out windows: hovering needs the previous frame's windows.
class Timeline {
public:
    // The pointer starts off the window so this layout frame hovers nothing. The first draw gives
    // later frames the window list that hovering depends on.
    explicit Timeline(FakeSequence& sequence, WidgetArgs initial = {}) : sequence(sequence), args(initial)
    {
        ui.mouseMove(-100.0f, -100.0f);
        draw();
    }

    // The vertex count and cursor are sampled right before and right after the widget call. That
    // lets a test tell whether the widget drew anything or laid out an item. The widget's return
    // value is kept in result.
    bool draw()
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            ImGui::Begin("timeline", nullptr, ImGuiWindowFlags_NoDecoration);
            // Kept after the frame ends so finiteGeometry and verticesOfColour can inspect this
            // frame's vertices.
            drawList = ImGui::GetWindowDrawList();
            verticesBefore = drawList->VtxBuffer.Size;
            cursorBefore = ImGui::GetCursorScreenPos();
            result = ImSequencer::SequencerWidget(&sequence, &args.frame, &args.expanded, &args.selection,
                                                  &args.first, &args.zoom);
            verticesAfter = drawList->VtxBuffer.Size;
            cursorAfter = ImGui::GetCursorScreenPos();
            ImGui::End();
        });
        return result;
    }

    // The widget's corner, width and the top-left of its rows.
    float x() const { return ImGui::GetStyle().WindowPadding.x; }
    float y() const { return ImGui::GetStyle().WindowPadding.y; }
    // Usable width: the window width minus the padding on both sides.
    float w() const { return kWidth - 2.0f * x(); }
    ImVec2 content() const
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        // The rows start below a 20 px ruler strip, item spacing and frame padding.
        return ImVec2(x() + style.FramePadding.x, y() + 20.0f + style.ItemSpacing.y + style.FramePadding.y);
    }
    // Screen x of a frame in the clip area and the middle of row 0's bars (no extra heights above).
    float frameX(float frame) const { return content().x + 300.0f + (frame - float(args.first)) * args.zoom; }
    // Adding 10 reaches the middle of a 20 px bar. This only holds while no row above has an extra
    // height.
    float barY(int row) const { return content().y + 20.0f * float(row) + 10.0f; }
    // Scrubbing measures from the widget's own left edge.
    float scrubX(float frame) const { return x() + 300.0f + frame * args.zoom + 0.5f; }
    // A height 7 px above the bottom padding, where the tests expect the horizontal scrollbar.
    float scrollBarY() const { return kHeight - y() - 7.0f; }

    void press(float px, float py)
    {
        ui.mouseMove(px, py);
        ui.mouseDown();
        draw();
    }
    void moveTo(float px, float py)
    {
        ui.mouseMove(px, py);
        draw();
    }
    // Returns the widget's result for the release frame, which is the frame where a click is
    // reported.
    bool release()
    {
        ui.mouseUp();
        return draw();
    }

    // Any NaN or infinite vertex position anywhere in the window's draw list fails this check.
    bool finiteGeometry() const
    {
        for (const ImDrawVert& vertex : drawList->VtxBuffer) {
            if (!std::isfinite(vertex.pos.x) || !std::isfinite(vertex.pos.y))
                return false;
        }
        return true;
    }

    // Matches packed colours exactly, so a blended or faded variant of a colour is not counted.
    int verticesOfColour(ImU32 colour) const
    {
        int count = 0;
        for (const ImDrawVert& vertex : drawList->VtxBuffer)
            count += vertex.col == colour ? 1 : 0;
        return count;
    }

    HeadlessImGui ui{kWidth, kHeight};
    // Held by reference: the sequence must outlive the Timeline.
    FakeSequence& sequence;
    WidgetArgs args;
    ImDrawList* drawList = nullptr;
    int verticesBefore = 0;
    int verticesAfter = 0;
    ImVec2 cursorBefore;
    ImVec2 cursorAfter;
    bool result = false;
};

// One row holding a single clip, with no extra height, so barY(0) lands in the middle of that
// clip's bar.
FakeSequence oneClip(int start, int end, int last = 1000)
{
    FakeSequence sequence;
    sequence.last = last;
    sequence.rows.push_back({{{start, end}}, 0});
    return sequence;
}

}  // namespace

TEST(TimelineWidget, WithoutRowsNothingIsDrawn)
{
    FakeSequence sequence;
    // Even with no rows, the zoom written back must be clamped.
    Timeline timeline(sequence, {.zoom = 100.0f});
    EXPECT_FALSE(timeline.draw());
    EXPECT_EQ(timeline.verticesAfter, timeline.verticesBefore);
    EXPECT_EQ(timeline.cursorAfter.y, timeline.cursorBefore.y) << "no item was laid out";
    EXPECT_EQ(timeline.args.zoom, 50.0f) << "the zoom is still clamped";
}

TEST(TimelineWidget, RowsLegendAndContentRequests)
{
    FakeSequence sequence;
    // Row 0 has one clip and a 30 px extra height, row 1 has two clips, and row 2 has none. Only
    // row 0 should get a detail request and only row 1 a summary.
    sequence.rows = {{{{0, 300}}, 30}, {{{0, 300}, {400, 500}}, 0}, {{}, 0}};
    Timeline timeline(sequence);
    EXPECT_TRUE(HasDrawnText(*timeline.drawList, "row 0"));
    EXPECT_TRUE(HasDrawnText(*timeline.drawList, "row 2"));
    ASSERT_EQ(sequence.details.size(), 1u);
    EXPECT_EQ(sequence.details[0].first, 0);
    // The lanes' scale: frame min half a frame right of the clip area's start,
    // LastFrame + 1.5 frames further.
    const ImRect& lanes = sequence.details[0].second;
    EXPECT_FLOAT_EQ(lanes.Min.x, timeline.x() + 300.0f + 0.5f);
    // With last at 1000 and zoom at 1, the lane is 1001 px wide.
    EXPECT_FLOAT_EQ(lanes.GetWidth(), 1001.0f);
    // The lanes begin 1 px below row 0's 20 px bar.
    EXPECT_FLOAT_EQ(lanes.Min.y, timeline.content().y + 1.0f + 20.0f);
    EXPECT_FLOAT_EQ(lanes.GetHeight(), 30.0f);
    ASSERT_EQ(sequence.summaries.size(), 1u) << "one request per row with clips, none without";
    EXPECT_EQ(sequence.summaries[0].first, 1);
    // Row 1 starts after row 0's 20 px bar and its 30 px extra height, plus 1 px.
    EXPECT_FLOAT_EQ(sequence.summaries[0].second.Min.y, timeline.content().y + 20.0f + 30.0f + 1.0f);
}

TEST(TimelineWidget, ClipLabelNeedsRoom)
{
    struct Case {
        float zoom;
        bool labelled;
    };
    // At zoom 0.3 the 300-frame clip is 90 px wide and its "0 - 300" label is left out; at zoom 1
    // it is 300 px wide and the label is drawn.
    for (const Case& c : {Case{0.3f, false}, Case{1.0f, true}}) {
        FakeSequence sequence = oneClip(0, 300);
        Timeline timeline(sequence, {.zoom = c.zoom});
        EXPECT_EQ(HasDrawnText(*timeline.drawList, "0 - 300"), c.labelled) << c.zoom;
    }
}

TEST(TimelineWidget, RulerLabelsInMinutesAndSeconds)
{
    FakeSequence sequence = oneClip(0, 300, 10000);
    // With first at 5900 and zoom at 2, frame 6000 sits 200 px into the clip area, so its ruler
    // label is on screen.
    Timeline timeline(sequence, {.first = 5900, .zoom = 2.0f});
    EXPECT_TRUE(HasDrawnText(*timeline.drawList, "6000 [1:00]"));
}

TEST(TimelineWidget, DraggingClipPartsKeepsThemInOrder)
{
    // Used as an index into the at array below.
    enum Part { Start, End, Whole };
    struct Case {
        const char* what;
        Part part;
        float frames;
        std::pair<int, int> clip;
    };
    // At the default zoom of 1, pixels and frames match. Each case starts from the clip (100,
    // 200).
    const Case cases[] = {
        {"the start dragged past the end stops at the end", Start, 150.0f, {200, 200}},
        {"the start dragged before 0 stops at 0", Start, -150.0f, {0, 200}},
        {"the end dragged before the start stops at the start", End, -150.0f, {100, 100}},
        {"a whole clip dragged before 0 keeps its length", Whole, -150.0f, {0, 100}},
        {"a whole clip moves by whole frames", Whole, 20.7f, {120, 220}},
    };
    for (const Case& c : cases) {
        FakeSequence sequence = oneClip(100, 200);
        Timeline timeline(sequence, {.selection = {0, 0}});
        // Start handle 2 px inside the clip's left edge, end handle 2 px inside its right edge at
        // frame 201's x, and the clip's middle.
        const float at[] = {timeline.frameX(100.0f) + 2.0f, timeline.frameX(201.0f) - 2.0f, timeline.frameX(150.0f)};
        const float pressX = at[c.part];
        timeline.press(pressX, timeline.barY(0));
        // A 20.7 px move counts as 20 frames, so the whole clip goes from (100, 200) to (120,
        // 220).
        timeline.moveTo(pressX + c.frames, timeline.barY(0));
        EXPECT_FALSE(timeline.release()) << c.what << ": a drag is no click";
        EXPECT_EQ(sequence.rows[0].clips[0], c.clip) << c.what;
        EXPECT_EQ(sequence.begins, 1) << c.what;
        EXPECT_EQ(sequence.ends, 1) << c.what;
        ASSERT_EQ(sequence.moves.size(), 1u) << c.what;
        // The delta reported is the mouse offset in whole frames, not the clamped amount. A whole
        // clip dragged by -150 reports -150 even though it moved only 100.
        EXPECT_EQ(sequence.moves[0], int(c.frames)) << c.what;
    }
}

TEST(TimelineWidget, AClipOfAnUnselectedRowIsSelectedByAClickBeforeItMoves)
{
    FakeSequence sequence;
    // Row 0's clip starts selected; row 1's clip covers frames 100 to 200.
    sequence.rows = {{{{0, 300}}, 0}, {{{100, 200}}, 0}};
    Timeline timeline(sequence, {.selection = {0, 0}});

    // Pressed and moved by whole frames: neither moved nor selected.
    timeline.press(timeline.frameX(150.0f), timeline.barY(1));
    // A 40-frame drag on a clip whose row is not selected.
    timeline.moveTo(timeline.frameX(190.0f), timeline.barY(1));
    EXPECT_FALSE(timeline.release());
    EXPECT_EQ(sequence.rows[1].clips[0], (std::pair<int, int>{100, 200}));
    EXPECT_EQ(timeline.args.selection.row, 0);

    // Pressed and released in place: selected, and the call says so.
    timeline.press(timeline.frameX(150.0f), timeline.barY(1));
    // A press on its own does not report a selection.
    EXPECT_FALSE(timeline.result);
    EXPECT_TRUE(timeline.release());
    EXPECT_EQ(timeline.args.selection.row, 1);
    EXPECT_EQ(timeline.args.selection.clip, 0);
    // The next frame, with nothing pressed, returns false again.
    EXPECT_FALSE(timeline.draw()) << "only in the call of the release";

    // Now it moves.
    timeline.press(timeline.frameX(150.0f), timeline.barY(1));
    timeline.moveTo(timeline.frameX(160.0f), timeline.barY(1));
    timeline.release();
    // Once selected, a 10-frame drag shifts both ends by 10.
    EXPECT_EQ(sequence.rows[1].clips[0], (std::pair<int, int>{110, 210}));
}

TEST(TimelineWidget, ZoomWrittenBackStaysInItsLimits)
{
    struct Case {
        float zoom;
        float wheel;
        float expected;
    };
    // Covers an initial zoom above the top limit, one below the bottom limit, NaN, and Ctrl plus
    // wheel pushing past either limit. The limits are 0.01 and 50.
    const Case cases[] = {
        {100.0f, 0.0f, 50.0f},
        {0.001f, 0.0f, 0.01f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.01f},
        {49.0f, 1.0f, 50.0f},     // Ctrl + wheel in, past the limit
        {0.011f, -1.0f, 0.01f},   // Ctrl + wheel out, past the limit
    };
    for (const Case& c : cases) {
        FakeSequence sequence = oneClip(0, 300, 10000000);
        Timeline timeline(sequence, {.zoom = c.zoom});
        // The pointer rests over the clip area with Ctrl held, so the wheel value set each frame
        // acts on the zoom.
        timeline.ui.mouseMove(timeline.content().x + 400.0f, timeline.barY(0));
        timeline.ui.setModifiers(true, false);
        // Four frames of wheel input. The limits are checked after every frame, not only at the
        // end.
        for (int frame = 0; frame < 4; ++frame) {
            timeline.ui.io().MouseWheel = c.wheel;
            timeline.draw();
            EXPECT_GE(timeline.args.zoom, 0.01f) << c.zoom;
            EXPECT_LE(timeline.args.zoom, 50.0f) << c.zoom;
        }
        EXPECT_FLOAT_EQ(timeline.args.zoom, c.expected) << c.zoom;
    }
}

TEST(TimelineWidget, ScrubbingKeepsTheFrameOnTheTimeline)
{
    FakeSequence sequence = oneClip(0, 300, 100);
    Timeline timeline(sequence, {.frame = 10});
    // 10 px below the top padding, inside the ruler strip.
    const float rulerY = timeline.y() + 10.0f;
    timeline.press(timeline.scrubX(50.0f), rulerY);
    EXPECT_EQ(timeline.args.frame, 50);
    // Frames before 0 clamp to 0, and frames past LastFrame (100) clamp to 100.
    timeline.moveTo(timeline.scrubX(-80.0f), rulerY);
    EXPECT_EQ(timeline.args.frame, 0);
    timeline.moveTo(timeline.scrubX(500.0f), rulerY);
    EXPECT_EQ(timeline.args.frame, 100);
    timeline.release();
    timeline.moveTo(timeline.scrubX(20.0f), rulerY);
    // After the release, hovering the ruler no longer changes the frame.
    EXPECT_EQ(timeline.args.frame, 100) << "scrubbing ends with the button";
}

TEST(TimelineWidget, TimelinesOfNoLengthStillDraw)
{
    // A timeline of zero length and one of negative length.
    for (int last : {0, -5}) {
        FakeSequence sequence = oneClip(0, 300, last);
        Timeline timeline(sequence, {.selection = {0, 0}});
        // Drag the clip, scrub, drag the scrollbar's thumb and size its right end.
        const std::pair<ImVec2, ImVec2> gestures[] = {
            {{timeline.frameX(150.0f), timeline.barY(0)}, {timeline.frameX(160.0f), timeline.barY(0)}},
            {{timeline.scrubX(10.0f), timeline.y() + 10.0f}, {timeline.scrubX(30.0f), timeline.y() + 10.0f}},
            {{timeline.x() + 320.0f, timeline.scrollBarY()}, {timeline.x() + 360.0f, timeline.scrollBarY()}},
            {{timeline.x() + timeline.w() - 5.0f, timeline.scrollBarY()}, {timeline.x() + 700.0f, timeline.scrollBarY()}},
        };
        for (const auto& [from, to] : gestures) {
            timeline.press(from.x, from.y);
            timeline.moveTo(to.x, to.y);
            timeline.release();
        }
        // After all the gestures the widget still draws, every vertex is finite and the zoom is a
        // number.
        EXPECT_GT(timeline.verticesAfter, timeline.verticesBefore) << last;
        EXPECT_TRUE(timeline.finiteGeometry()) << last;
        EXPECT_TRUE(std::isfinite(timeline.args.zoom)) << last;
    }
}

TEST(TimelineWidget, ALongTimelineDrawsOnlyTheVisibleRulerMarks)
{
    // Counts the vertices drawn in the ruler's three colours, with first at 1000 and zoom at 0.3.
    auto rulerVertices = [](int last) {
        FakeSequence sequence = oneClip(0, 300, last);
        Timeline timeline(sequence, {.first = 1000, .zoom = 0.3f});
        return timeline.verticesOfColour(0xFF606060) + timeline.verticesOfColour(0x30606060) +
               timeline.verticesOfColour(0xFFBBBBBB);
    };
    const int shortTimeline = rulerVertices(20000);
    EXPECT_GT(shortTimeline, 0);
    // Equal counts for timelines of 20 thousand and 20 million frames show that the ruler marks
    // depend on the visible span, not on the timeline's length.
    EXPECT_EQ(rulerVertices(20000000), shortTimeline);
}

TEST(TimelineWidget, SummaryLineAndExpandBox)
{
    FakeSequence sequence;
    sequence.rows = {{{{0, 300}}, 0}, {{{0, 300}}, 0}};
    // Starts collapsed: only the summary line is drawn and no row summaries are requested.
    Timeline timeline(sequence, {.expanded = false});
    // Shows LastFrame (1000) and the number of rows (2).
    EXPECT_TRUE(HasDrawnText(*timeline.drawList, "1000 Frames / 2 entries"));
    EXPECT_TRUE(sequence.summaries.empty());

    // The expand box is in the widget's top-left corner, 10 px in from the padding.
    timeline.press(timeline.x() + 10.0f, timeline.y() + 10.0f);
    // The press alone leaves the flag as it was; the release flips it.
    EXPECT_FALSE(timeline.args.expanded);
    timeline.release();
    EXPECT_TRUE(timeline.args.expanded);
    // Once the flag is set, this draw lays out the expanded rows, and each of the two rows with
    // clips requests one summary.
    timeline.draw();
    EXPECT_EQ(sequence.summaries.size(), 2u);
}
