/*
 * Tests the Sequencer window by drawing it headlessly with ImGui over a fixture timeline of two
 * projects, p and q, and the global sequence. A fake music clock replaces the window's music
 * hooks, so a test sets the audio position and reads back the starts, pauses, resumes and seeks
 * the window asked for. Each test sets sequence fields and the shared flags (syncToAudio,
 * musicStarted, musicPaused, editFrame), draws a frame, then searches the window's draw list for
 * text runs to check what is shown or to click on them. Clicks are placed from a freshly drawn
 * frame, because positions come from the last draw list. SetUp and TearDown swap the music hooks
 * and reset the flags, since they are globals shared by all tests.
 */
#include "editor/sequencer_window.h"

#include "app/command_line.h"
#include "app/input_queue.h"
#include "app/keyframes.h"
#include "app/sequence.h"
#include "app/timeline_fixtures.h"
#include "app/window.h"
#include "support/imgui_headless.h"
#include "support/temp_dir.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// A music clock the tests set; records what the window asks of it.
struct FakeMusic {
    // Seconds returned by the position hook; the tests expect 100 frames per second, so 12.345 s
    // becomes frame 1234.
    double position = 0.0;
    // What the start hook writes into musicStarted; false stands for a music file that cannot be
    // opened, which leaves "Start" shown.
    bool startSucceeds = false;
    int starts = 0;
    int pauses = 0;
    int resumes = 0;
    // Every seek in call order, in seconds; tests clear it before a frame and compare the whole
    // vector.
    std::vector<double> seeks;
};
// The hooks below capture nothing, so they reach the recorded state through this global, which
// SetUp resets for each test.
FakeMusic g_music;

const SequencerMusic kFakeMusic = {
    [] {
        ++g_music.starts;
        // The start hook sets musicStarted itself, as the window expects of a start, and clears
        // musicPaused only when the start succeeds.
        musicStarted = g_music.startSucceeds;
        if (musicStarted)
            musicPaused = false;
    },
    [] { return g_music.position; },
    [](double seconds) { g_music.seeks.push_back(seconds); },
    [] { ++g_music.pauses; },
    [] { ++g_music.resumes; },
};

class SequencerWindowTest : public TimelineTest {
protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        // Kept so TearDown can put the hooks back for tests outside this fixture.
        m_savedMusic = sequencerMusic;
        sequencerMusic = kFakeMusic;
        g_music = {};
        musicStarted = false;
        musicPaused = false;
        p = addProject("p");
        q = addProject("q");
        MakeProjectCurrent(p);
        sequence = EnsureGlobalSequence();
        // The widget takes its zoom from the first call: one pixel per frame.
        sequence->view_frame_range = 1.0f;
        frame();
    }

    void TearDown() override
    {
        sequencerMusic = m_savedMusic;
        musicStarted = false;
        musicPaused = false;
        TimelineTest::TearDown();
    }

    // One editor frame with the window wide enough for both control rows.
    void frame(bool collapsed = false)
    {
        // The collapsed flag is applied on every frame, so one collapsed frame is undone by the
        // next ordinary one.
        ui.frame([&] { drawWindow(collapsed); });
    }

    static void drawWindow(bool collapsed = false)
    {
        // Position and size are fixed before every draw, so a text run sits at the same spot from
        // one frame to the next and a click lands where findText saw it.
        ImGui::SetWindowPos("Sequencer", ImVec2(0.0f, 0.0f));
        ImGui::SetWindowSize("Sequencer", ImVec2(2950.0f, 850.0f));
        // ImGuiCond_Always makes the flag win over whatever state ImGui kept from the previous
        // frame.
        ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
        SequencerWindow();
    }

    std::vector<DrawnText> texts() const
    {
        // Runs come from the last drawn list of the window; SetUp draws a first frame so the
        // window exists.
        return DrawnTexts(*ImGui::FindWindowByName("Sequencer")->DrawList);
    }

    std::optional<DrawnText> findText(const std::string& text) const
    {
        // Only an exact match counts; the first matching run wins.
        for (const DrawnText& run : texts()) {
            if (run.text == text)
                return run;
        }
        return std::nullopt;
    }

    bool shows(const std::string& text) const { return findText(text).has_value(); }

    // Clicks the button or field whose text is drawn at the spot, as laid
    // out in a fresh frame.
    void clickText(const std::string& text, float dx = 2.0f)
    {
        // Redrawn first so the position reflects any state the test changed since the last frame.
        frame();
        std::optional<DrawnText> found = findText(text);
        ASSERT_TRUE(found) << text;
        // Two pixels inside the text's left edge and six down, about mid-line; the click frame
        // redraws the window through drawWindow.
        ui.click(found->position.x + dx, found->position.y + 6.0f, [] { drawWindow(); });
    }

    // A clip of a row of the timeline, found through the row's label.
    void clickClip(const std::string& rowLabel, int frameInClip)
    {
        std::optional<DrawnText> label = findText(rowLabel);
        ASSERT_TRUE(label) << rowLabel;
        // The label is drawn 3 px right of the content's left edge. At one pixel per frame the
        // click lands 300 + frameInClip pixels right of that edge, plus 0.5 for the pixel centre:
        // frameInClip 150 gives contentLeft + 450.5.
        const float contentLeft = label->position.x - 3.0f;
        ui.click(contentLeft + 300.0f + float(frameInClip) + 0.5f, label->position.y + 8.0f, [] { drawWindow(); });
    }

    std::vector<std::string> rowLabels() const
    {
        std::vector<std::string> labels;
        // Labels are read from the sequence, not the draw list, so they show the rows as they
        // stand after the last frame.
        for (int row = 0; row < sequence->RowCount(); ++row)
            labels.push_back(sequence->RowLabel(row));
        return labels;
    }

    // Viewport larger than the 2950 by 850 window, so no part of the window is clipped.
    HeadlessImGui ui{3000.0f, 900.0f};
    Sequence* sequence = nullptr;
    Project* p = nullptr;
    Project* q = nullptr;

private:
    SequencerMusic m_savedMusic{};
};

}  // namespace

TEST_F(SequencerWindowTest, TheFrameFollowsTheMusicWhileSyncing)
{
    struct Case {
        const char* what;
        bool sync, paused, started, loop;
        int32_t loopStart, loopEnd;
        double position;
        int32_t frameBefore, frameAfter;
        std::vector<double> seeks;
    };
    // With a loop of 100 to 200, position 2.5 s gives frame 250, past the end, so the frame
    // returns to 100 and the music seeks to 1.0 s; 2.0 s gives exactly 200 and also jumps. A loop
    // of 100 to 100 is ignored and 250 stands. Without started music the frame still jumps, but no
    // seek is made.
    const Case cases[] = {
        {"syncing at 12.345 s", true, false, true, false, 0, 0, 12.345, 0, 1234, {}},
        {"the loop end jumps back and moves the music", true, false, true, true, 100, 200, 2.5, 0, 100, {1.0}},
        {"the loop end reached exactly", true, false, true, true, 100, 200, 2.0, 0, 100, {1.0}},
        {"a loop without syncing does nothing", false, false, true, true, 100, 200, 2.5, 250, 250, {}},
        {"a loop of no length does nothing", true, false, true, true, 100, 100, 2.5, 0, 250, {}},
        {"paused music leaves the frame", true, true, true, false, 0, 0, 5.0, 42, 42, {}},
        {"no music started: the loop still jumps, nothing seeks", true, false, false, true, 100, 200, 2.5, 0, 100, {}},
    };
    for (const Case& c : cases) {
        syncToAudio = c.sync;
        musicPaused = c.paused;
        musicStarted = c.started;
        sequence->loop = c.loop;
        sequence->loop_start = c.loopStart;
        sequence->loop_end = c.loopEnd;
        sequence->frame_current = c.frameBefore;
        g_music.position = c.position;
        g_music.seeks.clear();
        frame();
        EXPECT_EQ(sequence->frame_current, c.frameAfter) << c.what;
        EXPECT_EQ(editFrame, c.frameAfter) << c.what << ": published in the same frame";
        EXPECT_EQ(g_music.seeks, c.seeks) << c.what;
    }
}

TEST_F(SequencerWindowTest, ACollapsedWindowDoesNotFollowTheMusic)
{
    syncToAudio = true;
    musicStarted = true;
    g_music.position = 5.0;
    sequence->frame_current = 42;
    editFrame = 7;
    // A collapsed frame leaves both the frame and editFrame alone; the next open frame follows the
    // music, 5.0 s to frame 500.
    frame(true);
    EXPECT_EQ(sequence->frame_current, 42);
    EXPECT_EQ(editFrame, 7);
    frame(false);
    EXPECT_EQ(sequence->frame_current, 500);
    EXPECT_EQ(editFrame, 500);
}

TEST_F(SequencerWindowTest, FrameButtonsAndTheMusicFollowingThem)
{
    struct Case {
        const char* button;
        int32_t before, after;
    };
    // "<" at frame 0 stays at 0, and an unchanged frame asks for no seek; a change seeks to after
    // / 100 seconds, so 301 seeks to 3.01.
    const Case cases[] = {{"<", 0, 0}, {"<", 5, 4}, {">", 300, 301}};
    musicStarted = true;
    for (const Case& c : cases) {
        sequence->frame_current = c.before;
        g_music.seeks.clear();
        frame();
        clickText(c.button);
        EXPECT_EQ(sequence->frame_current, c.after) << c.button << c.before;
        const std::vector<double> seeks =
            c.before == c.after ? std::vector<double>{} : std::vector<double>{c.after / 100.0};
        EXPECT_EQ(g_music.seeks, seeks) << c.button << c.before;
    }
}

// At a slow frame rate a whole click, or the end of a scrub and the moves
// after it, arrive between two frames, as the window's callbacks queue them:
// each counts where it happened. ">" clicked, then the pointer over "<";
// the ruler scrubbed from frame 100 to 206, released, the pointer moved on.
TEST_F(SequencerWindowTest, AClickAndAScrubReadInOneFrameCountWhereTheyHappened)
{
    CommandLine line({"demotool", "-ui"});
    InputQueue& queue = uiInputQueue();
    // Emptied so no event from an earlier test replays; emptied again at the end for the tests
    // that follow.
    queue = InputQueue{};
    const auto queuedFrames = [&] {
        // Four rounds of applying the queue and drawing let the press, release and moves reach
        // ImGui over several frames.
        for (int i = 0; i < 4; ++i) {
            inputQueueApply(queue, ui.io());
            frame();
        }
    };
    const auto click = [](ImVec2 at, ImVec2 then, ImVec2 after) {
        EditorCursorPosCallback(nullptr, at.x, at.y);
        EditorMouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        EditorCursorPosCallback(nullptr, then.x, then.y);
        EditorMouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
        EditorCursorPosCallback(nullptr, after.x, after.y);
    };

    sequence->frame_current = 50;
    frame();
    const std::optional<DrawnText> next = findText(">");
    const std::optional<DrawnText> previous = findText("<");
    const std::optional<DrawnText> ruler = findText("160 [0:01]");
    ASSERT_TRUE(next && previous && ruler);
    const ImVec2 onNext(next->position.x + 2.0f, next->position.y + 6.0f);
    const ImVec2 onPrevious(previous->position.x + 2.0f, previous->position.y + 6.0f);
    // Pressed and released on ">", then moved over "<"; only ">" counts, so frame 50 becomes 51.
    click(onNext, onNext, onPrevious);
    queuedFrames();
    EXPECT_EQ(sequence->frame_current, 51);

    // Frame f of the ruler lies f - 160 pixels right of its mark at frame
    // 160, whose label is written 3 pixels right of it.
    const float rulerY = ruler->position.y + 10.0f;
    // Frame 100, for instance, lies at ruler.x - 3 - 60 + 0.5.
    const auto frameX = [&](int32_t frame) { return ruler->position.x - 3.0f + float(frame - 160) + 0.5f; };
    // The scrub ends where the button was released, 206, not where the pointer moved afterwards,
    // 303.
    click({frameX(100), rulerY}, {frameX(206), rulerY}, {frameX(303), rulerY});
    queuedFrames();
    EXPECT_EQ(sequence->frame_current, 206);
    EXPECT_TRUE(queue.events.empty());

    queue = InputQueue{};
}

TEST_F(SequencerWindowTest, FrameAndAudioTexts)
{
    sequence->frame_current = 12345;
    frame();
    EXPECT_TRUE(shows("Current Frame:12345 [2:03]"));
    // No audio position is drawn while music has not started.
    EXPECT_FALSE(shows("Audio Position: 2 : 5.500"));
    musicStarted = true;
    musicPaused = true;
    g_music.position = 125.5;
    frame();
    // 125.5 s is shown as 2 minutes and 5.500 seconds.
    EXPECT_TRUE(shows("Audio Position: 2 : 5.500"));
}

TEST_F(SequencerWindowTest, ControlsOfferedByState)
{
    KeyedComponent* component = addComponent(p, "c");
    setKeys(&component->gain, {{10, 1.0f}});
    struct Case {
        int32_t row, clip;
        size_t ranges;
        bool keysSelected, started;
        std::vector<std::string> shown, hidden;
    };
    // With nothing selected only "Start" shows. A selected clip with one range offers "Add Range"
    // but never "Delete Range". Selected keys and started music bring "SnapToSeleced",
    // "Pause/Resume" and "Sync To Audio" and hide "Start".
    const Case cases[] = {
        {-1, -1, 1, false, false, {"Start"}, {"Add Range", "Delete Range", "SnapToSeleced", "Pause/Resume"}},
        {0, 0, 1, false, false, {"[p]", "Add Range"}, {"Delete Range"}},
        {0, -1, 2, false, false, {"Add Range"}, {"Delete Range"}},
        {0, 0, 2, true, true, {"Delete Range", "SnapToSeleced", "Pause/Resume", "Sync To Audio"}, {"Start"}},
        {1, 0, 2, false, false, {"[p]", "Delete Range"}, {}},
    };
    for (const Case& c : cases) {
        sequence->selectedRow = c.row;
        sequence->selectedClip = c.clip;
        // resize keeps the existing ranges and fills any new ones with 0 to 300; shrinking drops
        // the extra ones.
        sequence->FindOrAddProjectItem(p).ranges.resize(c.ranges, FrameRange{0, 300});
        sequence->keySelection.clear();
        if (c.keysSelected)
            sequence->keySelection.push_back({component->gain.uuid, 10});
        musicStarted = c.started;
        frame();
        for (const std::string& text : c.shown)
            EXPECT_TRUE(shows(text)) << text << " in case " << (&c - cases);
        for (const std::string& text : c.hidden)
            EXPECT_FALSE(shows(text)) << text << " in case " << (&c - cases);
    }

    sequence->keySelection = {{component->gain.uuid, 10}};
    frame();
    // The frame moves to the selected key's frame, 10.
    clickText("SnapToSeleced");
    EXPECT_EQ(sequence->frame_current, 10);
}

TEST_F(SequencerWindowTest, RangesAddedDeletedAndSet)
{
    sequence->selectedRow = 0;
    sequence->selectedClip = -1;
    frame();
    clickText("Add Range");
    ASSERT_EQ(sequence->FindOrAddProjectItem(p).ranges.size(), 2u);
    EXPECT_EQ(sequence->FindOrAddProjectItem(p).ranges[1].start, 0);
    // Without a selected clip the new range runs from 0 to 3000.
    EXPECT_EQ(sequence->FindOrAddProjectItem(p).ranges[1].end, 3000);

    sequence->FindOrAddProjectItem(p).ranges = {{0, 300}};
    sequence->selectedClip = 0;
    frame();
    clickText("Add Range");
    // A reference into the item, so later checks see what the clicks changed.
    const std::vector<FrameRange>& ranges = sequence->FindOrAddProjectItem(p).ranges;
    ASSERT_EQ(ranges.size(), 2u);
    // After clip 0 (0 to 300) the new range keeps its length of 300 and starts 100 frames past its
    // end: 400 to 700.
    EXPECT_EQ(ranges[1].start, 400);
    EXPECT_EQ(ranges[1].end, 700);

    sequence->frame_current = 20;
    clickText("Set Range Start");
    sequence->frame_current = 250;
    clickText("Set Range End");
    EXPECT_EQ(ranges[0].start, 20);
    EXPECT_EQ(ranges[0].end, 250);

    // Deletes the selected clip 0 (20 to 250); 400 to 700 moves to index 0 and the selection index
    // stays 0.
    clickText("Delete Range");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start, 400);
    EXPECT_EQ(sequence->selectedClip, 0);
    frame();
    EXPECT_FALSE(shows("Delete Range")) << "the last range stays";

    // Without a selected clip the range buttons do nothing.
    sequence->selectedClip = 5;
    clickText("Set Range Start");
    EXPECT_EQ(ranges[0].start, 400);
}

// "Frame Count" takes any number, as a timeline file may hold; a timeline of
// no length, or less, still draws its rows and keys.
TEST_F(SequencerWindowTest, FrameCountTakesAnyNumber)
{
    KeyedComponent* component = addComponent(p, "c");
    setKeys(&component->gain, {{10, 1.0f}});
    sequence->frame_end = 1;
    frame();
    // Each "-" lowers frame_end by one, past zero and into negative values.
    clickText("-");
    EXPECT_EQ(sequence->frame_end, 0);
    clickText("-");
    EXPECT_EQ(sequence->frame_end, -1);

    // The frame count field shows "-1"; clicking it lets "-5" be typed in.
    clickText("-1");
    ui.typeText("-5");
    frame();
    EXPECT_EQ(sequence->frame_end, -5);
    EXPECT_TRUE(shows("[01] c"));
    // A negative length must not yield infinite or NaN vertex positions.
    for (const ImDrawVert& vertex : ImGui::FindWindowByName("Sequencer")->DrawList->VtxBuffer)
        ASSERT_TRUE(std::isfinite(vertex.pos.x) && std::isfinite(vertex.pos.y));
}

TEST_F(SequencerWindowTest, StartPauseAndResume)
{
    frame();
    clickText("Start");
    EXPECT_EQ(g_music.starts, 1);
    for (int i = 0; i < 3; ++i)
        frame();
    // The start hook is called only on the press, not on later frames.
    EXPECT_EQ(g_music.starts, 1) << "one start per press";
    EXPECT_TRUE(shows("Start")) << "a music file that cannot be opened leaves Start";
    EXPECT_FALSE(shows("Pause/Resume"));

    g_music.startSucceeds = true;
    clickText("Start");
    EXPECT_EQ(g_music.starts, 2);
    frame();
    EXPECT_FALSE(shows("Start"));
    clickText("Pause/Resume");
    EXPECT_TRUE(musicPaused);
    EXPECT_EQ(g_music.pauses, 1);
    clickText("Pause/Resume");
    EXPECT_FALSE(musicPaused);
    EXPECT_EQ(g_music.resumes, 1);
}

TEST_F(SequencerWindowTest, AClipOfAnotherProjectListsThatProjectsComponents)
{
    KeyedComponent* pc = addComponent(p, "pc");
    KeyedComponent* qc = addComponent(q, "qc");
    setKeys(&pc->gain, {{10, 1.0f}});
    setKeys(&qc->gain, {{10, 1.0f}});
    frame();
    // p's row, its component pc, then q shown as a single row.
    ASSERT_EQ(rowLabels(), (std::vector<std::string>{"[00] p", "[01] pc", "[02] q"}));

    // From no selection a click selects the project's own row; inside the
    // same project the selection then stays where it was clicked.
    clickClip("[01] pc", 150);
    // A first click from no selection selects the project's own row, not pc.
    EXPECT_EQ(sequence->selectedRow, 0);
    clickClip("[01] pc", 150);
    EXPECT_EQ(sequence->selectedRow, 1);
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"[00] p", "[01] pc", "[02] q"}));

    clickClip("[02] q", 150);
    // Clicking q's clip lists q's components in place of p's.
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"[00] p", "[01] q", "[02] qc"}));
    EXPECT_EQ(sequence->selectedRow, 1) << "the project's own row";
    EXPECT_EQ(sequence->selectedClip, 0);
}

TEST_F(SequencerWindowTest, SaveWritesEveryProjectsFile)
{
    TempDir folder;
    ScopedAssetsBase base(folder.path());
    for (Project* project : {p, q})
        std::filesystem::create_directories(folder.path() + project->path);
    // No range holds the frame: the window leaves the current project as it is.
    sequence->frame_current = 5000;
    MakeProjectCurrent(q);
    frame();
    clickText("Save");
    for (Project* project : {p, q})
        EXPECT_TRUE(std::filesystem::exists(folder.path() + project->path + "/sequencer.json")) << project->name;
    EXPECT_EQ(CurrentProject, q) << "the project current before is current again";
}
