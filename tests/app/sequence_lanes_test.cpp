/*
 * Drives Sequence's keyframe lanes through a headless ImGui and checks selection, dragging,
 * deleting, legend toggles, value text and summary marks. The KeyframeLanes fixture builds project
 * "p" with component "c", whose gain and position parameters are lanes 0 and 1 of row 1. Each test
 * sets keys, calls rebuild so the row list matches them, and then simulates input. Every input
 * step is followed by a draw call, because the sequence reacts while a frame is drawn. Results are
 * read from keySelection, from keyFrames, and from vertex colours in the last draw list.
 */
#include "app/keyframes.h"
#include "app/sequence.h"

#include "support/imgui_headless.h"
#include "timeline_fixtures.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The lanes of row 1 (the component "c" under project "p"). With 1000
// frames over 1000 pixels from x = 300, frame f lies at x = 300 + f.
constexpr float kLeft = 300.0f;
// Lane n starts at y = kTop + kLane * n, so lane 1 starts at y = 114.
constexpr float kTop = 100.0f;
constexpr float kLane = 14.0f;

// Vertex colours the tests count: keys in the selection and summary marks.
ImU32 constexpr kSelectedKeyColour = 0xFF64C8FF;
ImU32 constexpr kSummaryColour = 0xAA000000;

class KeyframeLanes : public TimelineTest {
protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        // Maps Delete in the headless io so that the key pressDelete sends is seen as
        // ImGuiKey_Delete.
        ui.io().KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
        project = addProject("p");
        component = addComponent(project, "c");
        // With the clip exactly 1000 pixels wide, this gives one pixel per frame.
        sequence.frame_end = 1000;
    }

    // Must follow any change to keys or components, or the drawn rows still show the old state.
    void rebuild() { sequence.RebuildRowList(project); }

    // One frame of the row's lanes (or its summary) drawn in a full-screen window.
    void draw(int row = 1, bool hovered = true, bool summary = false)
    {
        // The rectangles reach 20 pixels below the row's extra height, so every lane of the row
        // lies inside them.
        const float bottom = kTop + float(sequence.RowExtraHeight(row)) + 20.0f;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(1280.0f, 720.0f));
            ImGui::Begin("lanes", nullptr, ImGuiWindowFlags_NoDecoration);
            drawList = ImGui::GetWindowDrawList();
            const ImRect clip(kLeft, kTop, kLeft + 1000.0f, bottom);
            // clip covers only frames 0 to 1000, while clipping runs on to the window's right
            // edge.
            const ImRect clipping(kLeft, kTop, 1280.0f, bottom);
            if (summary) {
                sequence.DrawRowSummary(row, drawList, clip, clipping, hovered);
            } else {
                // The legend fills the 300 pixels left of the lanes and is passed for both legend
                // arguments.
                const ImRect legend(0.0f, kTop, kLeft, bottom);
                sequence.DrawRowDetails(row, drawList, clip, legend, clipping, legend, hovered);
            }
            ImGui::End();
        });
    }

    // Press on (x, y), then release: the press frame does the work.
    void clickAt(float x, float y, bool shift = false)
    {
        // Shift is set before the press, because the press frame is the one that reads it.
        ui.setModifiers(false, shift);
        ui.mouseMove(x, y);
        ui.mouseDown();
        draw();
        ui.mouseUp();
        draw();
        ui.setModifiers(false, false);
    }

    void clickKey(int32_t frame, int lane, bool shift = false)
    {
        // Aims one pixel right of the key's x and 5 pixels into the lane, e.g. frame 150 in lane 1
        // gives (451, 119).
        clickAt(kLeft + float(frame) + 1.0f, kTop + kLane * float(lane) + 5.0f, shift);
    }

    // Press at frame `from` of lane 0 and drag to frame `to`.
    void dragFrames(int32_t from, int32_t to)
    {
        // from and to are pixel offsets along lane 0, not key frames, so the drag need not start
        // on a key; the selected keys move by to - from frames.
        ui.mouseMove(kLeft + float(from) + 0.5f, kTop + 5.0f);
        ui.mouseDown();
        draw();
        ui.mouseMove(kLeft + float(to) + 0.5f, kTop + 5.0f);
        draw();
        ui.mouseUp();
        draw();
    }

    void pressDelete(float x, float y)
    {
        ui.mouseMove(x, y);
        ui.keyDown(GLFW_KEY_DELETE);
        draw();
        ui.keyUp(GLFW_KEY_DELETE);
        draw();
    }

    // Turns the selection into (lane, frame) pairs: 0 is gain, 1 is position, and -1 is any other
    // parameter.
    std::vector<std::pair<int32_t, int32_t>> selection() const
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const KeySelectionEntry& entry : sequence.keySelection) {
            int32_t which = entry.parameterUuid == component->gain.uuid       ? 0
                            : entry.parameterUuid == component->position.uuid ? 1
                                                                              : -1;
            out.push_back({which, entry.frame});
        }
        return out;
    }

    // Counts matching vertices in the list of the most recent draw; drawList is reset by each call
    // to draw.
    int verticesOfColour(ImU32 colour) const
    {
        return int(std::count_if(drawList->VtxBuffer.begin(), drawList->VtxBuffer.end(),
                                 [colour](const ImDrawVert& vertex) { return vertex.col == colour; }));
    }

    static bool sorted(const Cvar* parameter)
    {
        std::vector<int32_t> frames = keyFrames(parameter);
        return std::is_sorted(frames.begin(), frames.end());
    }

    HeadlessImGui ui;
    Sequence sequence;
    Project* project = nullptr;
    KeyedComponent* component = nullptr;
    // Set inside draw; it is null until the first draw.
    ImDrawList* drawList = nullptr;
};

}  // namespace

TEST_F(KeyframeLanes, ClicksSelectKeysAndShiftKeepsOrDeselects)
{
    setKeys(&component->gain, {{100, 0.0f}, {200, 1.0f}});
    setKeys(&component->position, {{150, 0.0f}});
    rebuild();
    using Selection = std::vector<std::pair<int32_t, int32_t>>;

    // The first click selects the gain key at frame 100 only.
    clickKey(100, 0);
    EXPECT_EQ(selection(), (Selection{{0, 100}}));
    clickKey(150, 1, true);
    EXPECT_EQ(selection(), (Selection{{0, 100}, {1, 150}})) << "Shift keeps the first key";
    clickKey(100, 0, true);
    EXPECT_EQ(selection(), (Selection{{1, 150}})) << "Shift-click on a selected key deselects it";
    clickKey(200, 0);
    EXPECT_EQ(selection(), (Selection{{0, 200}})) << "a plain click selects only the clicked key";
    draw();
    EXPECT_GT(verticesOfColour(kSelectedKeyColour), 0) << "the selected key is drawn in its colour";

    // A mark scrolled out of view (here: before the clipping rectangle) takes no click.
    sequence.keySelection.clear();
    // The key at -50 lies at x = 250, left of the clip at 300, so clicking there selects nothing.
    setKeys(&component->gain, {{-50, 0.0f}});
    clickAt(kLeft - 50.0f + 1.0f, kTop + 5.0f);
    EXPECT_TRUE(sequence.keySelection.empty());

    // Without the widget's hover nothing is selected.
    ui.mouseMove(kLeft + 101.0f, kTop + 5.0f);
    ui.mouseDown();
    // hovered = false: the same press on the key at 100 is ignored.
    draw(1, false);
    ui.mouseUp();
    draw(1, false);
    EXPECT_TRUE(sequence.keySelection.empty());
}

TEST_F(KeyframeLanes, DraggingMovesSelectedKeysByWholeFramesAndKeepsTracksSorted)
{
    struct Case {
        const char* what;
        std::vector<int32_t> selected;  // frames of gain keys
        int32_t from, to;
        std::vector<int32_t> frames;
        std::vector<int32_t> selectedAfter;
    };
    // Worked cases with keys at 100, 200 and 250. A drag from 10 to 60 moves by 50, so 100 becomes
    // 150, but 200 would land on 250 and stays. A move of +120 takes 100 to 220, which sorts
    // between 200 and 250. A move of -120 clamps 100 to 0.
    const Case cases[] = {
        {"a key that would land on another stays, the other moves", {100, 200}, 10, 60, {150, 200, 250}, {150, 200}},
        {"a key dragged past others is sorted into place", {100}, 10, 130, {200, 220, 250}, {220}},
        {"a key dragged before frame 0 stops at 0", {100}, 500, 380, {0, 200, 250}, {0}},
        {"less than a frame moves nothing", {100}, 10, 10, {100, 200, 250}, {100}},
    };
    for (const Case& c : cases) {
        // Removing the track first makes each case start from the same three keys.
        keyframeTracks.erase(&component->gain);
        setKeys(&component->gain, {{100, 0.0f}, {200, 1.0f}, {250, 2.0f}});
        rebuild();
        sequence.keySelection.clear();
        for (int32_t frame : c.selected)
            sequence.keySelection.push_back({component->gain.uuid, frame});
        // An earlier drag ended far away: the new one still starts where it is pressed.
        sequence.keyDragOrigin[0] = 900.0f;

        dragFrames(c.from, c.to);
        EXPECT_EQ(keyFrames(&component->gain), c.frames) << c.what;
        EXPECT_TRUE(sorted(&component->gain)) << c.what;
        std::vector<int32_t> selectedAfter;
        for (const KeySelectionEntry& entry : sequence.keySelection)
            selectedAfter.push_back(entry.frame);
        EXPECT_EQ(selectedAfter, c.selectedAfter) << c.what;
    }
}

TEST_F(KeyframeLanes, DeleteRemovesSelectedKeysOnlyWithTheMouseOverTheLanes)
{
    setKeys(&component->gain, {{100, 0.0f}, {200, 1.0f}});
    rebuild();
    // Both keys are selected before any Delete is pressed.
    sequence.keySelection = {{component->gain.uuid, 100}, {component->gain.uuid, 200}};

    pressDelete(kLeft + 500.0f, kTop - 5.0f);  // above the rectangle
    pressDelete(kLeft - 10.0f, kTop + 5.0f);   // over the legend
    EXPECT_EQ(keyFrames(&component->gain), (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(sequence.keySelection.size(), 2u);

    // With the cursor inside the lanes, both selected keys go and the selection is emptied.
    pressDelete(kLeft + 500.0f, kTop + 5.0f);
    EXPECT_TRUE(keyFrames(&component->gain).empty());
    EXPECT_TRUE(sequence.keySelection.empty());
    ASSERT_NE(FindKeyframeTrack(&component->gain), nullptr) << "the emptied track stays";
}

TEST_F(KeyframeLanes, SelectedKeysThatAreGoneAreSkipped)
{
    KeyedComponent* other = addComponent(project, "gone");
    setKeys(&other->gain, {{100, 0.0f}});
    setKeys(&component->gain, {{100, 0.0f}, {200, 1.0f}});
    rebuild();
    // After the component is destroyed and the keys shift by 30, none of these three entries
    // matches a key.
    sequence.keySelection = {
        {other->gain.uuid, 100},
        {component->gain.uuid, 100},
        {component->gain.uuid, 200},
    };
    // The component goes; a Shift-drag of the project's clip moves one key away.
    destroyComponent(project, other);
    ShiftKeyframes(&component->gain, 30);
    rebuild();
    ASSERT_EQ(keyFrames(&component->gain), (std::vector<int32_t>{130, 230}));
    sequence.keySelection.push_back({component->gain.uuid, 230});

    // Only 230 was re-added to the selection, so only it moves, to 240; 130 stays.
    dragFrames(10, 20);
    EXPECT_EQ(keyFrames(&component->gain), (std::vector<int32_t>{130, 240}));
    pressDelete(kLeft + 500.0f, kTop + 5.0f);
    // Delete removes the moved key at 240 and also clears the stale entries from the selection.
    EXPECT_EQ(keyFrames(&component->gain), (std::vector<int32_t>{130}));
    EXPECT_TRUE(sequence.keySelection.empty());
}

TEST_F(KeyframeLanes, LegendBoxesToggleTheTrack)
{
    setKeys(&component->gain, {{100, 0.0f}});
    rebuild();
    const KeyframeTrack& track = *FindKeyframeTrack(&component->gain);
    // The boxes sit 120 pixels from the legend's right end, after the name.
    const float activeX = kLeft - 120.0f + 15.0f;
    const float modeX = activeX + 15.0f;

    struct Mode {
        uint8_t interpolated, linear;
    };
    // Each click on the mode box steps the track through the flags listed here.
    const Mode modes[] = {{0, 1}, {0, 0}, {1, 0}};  // linear, step, back to cubic
    for (const Mode& mode : modes) {
        clickAt(modeX, kTop + 7.0f);
        EXPECT_EQ(track.interpolated, mode.interpolated);
        EXPECT_EQ(track.linear, mode.linear);
    }
    // After the three mode clicks the highlight reads 0; the next click, on the active box, flips
    // it to 1.
    EXPECT_EQ(track.highlighted, 0) << "every click in the lane's legend also flips the highlight";

    clickAt(activeX, kTop + 7.0f);
    EXPECT_EQ(track.active, 0);
    EXPECT_EQ(track.highlighted, 1);
    clickAt(activeX, kTop + 7.0f);
    EXPECT_EQ(track.active, 1);
}

TEST_F(KeyframeLanes, ValueTextByParameterKind)
{
    struct Case {
        CvarType type;
        float value;
        const char* text;  // null: no value is shown
    };
    const Case cases[] = {
        {CvarType::Float, 0.25f, "[0.250]"},
        {CvarType::Bool, 0.7f, "[On]"},
        {CvarType::Bool, 0.5f, "[Off]"},
        {CvarType::Color, 0.25f, nullptr},
    };
    setKeys(&component->gain, {{100, 0.0f}});
    rebuild();
    for (const Case& c : cases) {
        component->gain.type = c.type;
        component->gain.value[0] = c.value;
        draw();
        std::vector<std::string> texts;
        // Only the lane name and the value text are expected among the drawn text runs.
        for (const DrawnText& run : DrawnTexts(*drawList))
            texts.push_back(run.text);
        std::vector<std::string> expected = {"Gain"};
        if (c.text)
            expected.push_back(c.text);
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(KeyframeLanes, SummaryMarksKeysInsideTheRowsClipsOnce)
{
    // One mark gives the vertex count of a mark.
    setKeys(&component->gain, {{100, 0.0f}});
    rebuild();
    draw(1, true, true);
    const int perMark = verticesOfColour(kSummaryColour);
    ASSERT_GT(perMark, 0);

    // Ranges 0-300 and 250-400: keys at 100, 260 (in both) and 400 (an end)
    // show; 500 does not.
    sequence.FindOrAddProjectItem(project).ranges = {{0, 300}, {250, 400}};
    setKeys(&component->position, {{260, 0.0f}, {400, 0.0f}, {500, 0.0f}});
    rebuild();
    sequence.GetClip(1, 0, nullptr, nullptr, nullptr, nullptr);
    draw(1, true, true);
    EXPECT_EQ(verticesOfColour(kSummaryColour), 3 * perMark);

    // Project rows draw nothing.
    draw(0, true, true);
    // Row 0 is the project row itself, so its summary draws no marks.
    EXPECT_EQ(verticesOfColour(kSummaryColour), 0);
}
