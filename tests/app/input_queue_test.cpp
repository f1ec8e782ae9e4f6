#include "app/input_queue.h"

#include "app/window.h"
#include "command_line.h"
#include "support/imgui_headless.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <array>
#include <cfloat>
#include <string>
#include <vector>

namespace {

constexpr int kKeyA = 65;
constexpr int kLeftControl = 341;

// Frames as the editor runs them: the queue's share of input, then the frame.
struct QueuedUi {
    HeadlessImGui ui;
    InputQueue queue;

    void frame(const std::function<void()>& draw)
    {
        inputQueueApply(queue, ui.io());
        ui.frame(draw);
    }
    void frames(int count, const std::function<void()>& draw)
    {
        for (int i = 0; i < count; ++i)
            frame(draw);
    }
};

TEST(InputQueue, APressAndReleaseBetweenTwoFramesStillClicks)
{
    QueuedUi queued;
    int clicks = 0;
    ImVec2 centre;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("w");
        if (ImGui::Button("Press me", ImVec2(100, 40)))
            ++clicks;
        centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                        (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
        ImGui::End();
    };
    queued.frames(2, draw);

    inputQueueMove(queued.queue, centre.x, centre.y);
    inputQueueButton(queued.queue, 0, true);
    inputQueueButton(queued.queue, 0, false);
    queued.frames(4, draw);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(queued.queue.events.empty());
    EXPECT_FALSE(queued.ui.io().MouseDown[0]);
}

// One text field in a window, clicked so that it has the keyboard.
struct QueuedTextField : QueuedUi {
    std::string text;
    ImVec2 field;

    explicit QueuedTextField(std::string initial) : text(std::move(initial))
    {
        frames(2);
        inputQueueMove(queue, field.x, field.y);
        inputQueueButton(queue, 0, true);
        inputQueueButton(queue, 0, false);
        frames(3);
    }
    void frames(int count)
    {
        QueuedUi::frames(count, [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("w");
            ImGui::InputText("##text", &text);
            field = ImVec2(ImGui::GetItemRectMin().x + 10.0f, ImGui::GetItemRectMin().y + 5.0f);
            ImGui::End();
        });
    }
};

TEST(InputQueue, SelectAllThenTypingReplacesTheText)
{
    QueuedTextField queued("hello");
    queued.ui.io().KeyMap[ImGuiKey_A] = kKeyA;

    // All of it arrives between two frames.
    inputQueueKey(queued.queue, kLeftControl, true);
    inputQueueKey(queued.queue, kKeyA, true);
    inputQueueKey(queued.queue, kKeyA, false);
    inputQueueKey(queued.queue, kLeftControl, false);
    inputQueueCharacter(queued.queue, 'x');
    inputQueueCharacter(queued.queue, 'y');
    queued.frames(4);
    EXPECT_EQ(queued.text, "xy");
}

// A text field acts on one editing key a frame: two presses handed over in
// one frame would lose one of them. Left and Backspace pressed between two
// frames, with Shift (held since before) let go between them: the cursor
// moves, then the letter before it goes.
TEST(InputQueue, TwoEditingKeysOfOneFrameAreBothSeenByATextField)
{
    QueuedTextField queued("abc");
    queued.ui.io().KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    queued.ui.io().KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    queued.ui.io().KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    // The cursor at the end of the text, Shift held.
    inputQueueKey(queued.queue, GLFW_KEY_END, true);
    inputQueueKey(queued.queue, GLFW_KEY_END, false);
    inputQueueKey(queued.queue, GLFW_KEY_LEFT_SHIFT, true);
    queued.frames(3);

    inputQueueKey(queued.queue, GLFW_KEY_LEFT, true);
    inputQueueKey(queued.queue, GLFW_KEY_LEFT_SHIFT, false);
    inputQueueKey(queued.queue, GLFW_KEY_BACKSPACE, true);
    inputQueueKey(queued.queue, GLFW_KEY_LEFT, false);
    inputQueueKey(queued.queue, GLFW_KEY_BACKSPACE, false);
    queued.frames(5);
    EXPECT_EQ(queued.text, "ac");
}

// Which events one frame takes from a queue.
TEST(InputQueue, AFrameTakesEventsUntilOneWouldChangeStateTwice)
{
    struct Case {
        const char* name;
        std::function<void(InputQueue&)> push;
        size_t left;  // events left for later frames
    };
    const Case cases[] = {
        {"key down and up", [](InputQueue& q) { inputQueueKey(q, kKeyA, true), inputQueueKey(q, kKeyA, false); }, 1},
        {"a second key down waits", [](InputQueue& q) { inputQueueKey(q, kKeyA, true), inputQueueKey(q, 66, true); },
         1},
        {"a key down after a character waits",
         [](InputQueue& q) { inputQueueCharacter(q, 'a'), inputQueueKey(q, 66, true); }, 1},
        {"a repeated press changes nothing",
         [](InputQueue& q) { inputQueueKey(q, kKeyA, true), inputQueueKey(q, kKeyA, true); }, 0},
        {"a move after a press waits",
         [](InputQueue& q) { inputQueueButton(q, 0, true), inputQueueMove(q, 50, 60); }, 1},
        {"moves before a press coalesce",
         [](InputQueue& q) { inputQueueMove(q, 1, 2), inputQueueMove(q, 3, 4), inputQueueButton(q, 0, true); }, 0},
        {"a character typed before Ctrl is not a shortcut",
         [](InputQueue& q) { inputQueueCharacter(q, 'a'), inputQueueKey(q, kLeftControl, true); }, 1},
        {"everything after a held event waits",
         [](InputQueue& q) {
             inputQueueButton(q, 0, true), inputQueueButton(q, 0, false), inputQueueCharacter(q, 'a');
         },
         2},
    };
    for (const Case& c : cases) {
        HeadlessImGui ui;
        InputQueue queue;
        c.push(queue);
        inputQueueApply(queue, ui.io());
        EXPECT_EQ(queue.events.size(), c.left) << c.name;
    }
}

TEST(InputQueue, PressThenMoveIsSeenAtThePressFirst)
{
    HeadlessImGui ui;
    InputQueue queue;
    inputQueueMove(queue, 10, 20);
    inputQueueButton(queue, 0, true);
    inputQueueMove(queue, 200, 300);
    inputQueueApply(queue, ui.io());
    EXPECT_TRUE(ui.io().MouseDown[0]);
    EXPECT_EQ(ui.io().MousePos.x, 10.0f);
    EXPECT_EQ(ui.io().MousePos.y, 20.0f);
    inputQueueApply(queue, ui.io());
    EXPECT_TRUE(ui.io().MouseDown[0]);
    EXPECT_EQ(ui.io().MousePos.x, 200.0f);
}

TEST(InputQueue, LosingTheFocusReleasesWhatIsHeld)
{
    HeadlessImGui ui;
    InputQueue queue;
    inputQueueKey(queue, kLeftControl, true);
    inputQueueButton(queue, 1, true);
    inputQueueApply(queue, ui.io());
    inputQueueKey(queue, kKeyA, true);
    EXPECT_TRUE(ui.io().KeyCtrl);
    inputQueueReleaseAll(queue);
    for (int i = 0; i < 3; ++i)
        inputQueueApply(queue, ui.io());
    EXPECT_FALSE(ui.io().KeyCtrl);
    EXPECT_FALSE(ui.io().KeysDown[kKeyA]);
    EXPECT_FALSE(ui.io().MouseDown[1]);
    EXPECT_TRUE(queue.events.empty());
}

// Keys outside io.KeysDown (GLFW's "unknown" is -1) are dropped, not stored.
TEST(InputQueue, KeysOutsideTheTableAreIgnored)
{
    InputQueue queue;
    inputQueueKey(queue, -1, true);
    inputQueueKey(queue, 512, true);
    inputQueueButton(queue, 7, true);
    EXPECT_TRUE(queue.events.empty());
}

// Events are read once a frame, long after they happened at a slow frame
// rate: a press and a release between two frames count where the cursor
// events before them left the pointer, not where it is when they are read,
// both for the editor's frames and for the program's mouse handler.
TEST(InputQueue, TheWindowsButtonsCountWhereTheCursorEventsBeforeThemLeftThePointer)
{
    HeadlessImGui ui;
    CommandLine line({"demotool", "-ui"});
    InputQueue& queue = uiInputQueue();
    queue = InputQueue{};
    static std::vector<std::array<int32_t, 4>> handed;
    handed.clear();
    appWindow.onMouseButton = [](int32_t button, int32_t state, int32_t x, int32_t y) {
        handed.push_back({button, state, x, y});
    };

    // One poll: move, press, move, release, move.
    EditorCursorPosCallback(nullptr, 10.5, 20.5);
    EditorMouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EditorCursorPosCallback(nullptr, 200.0, 300.0);
    EditorMouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EditorCursorPosCallback(nullptr, 400.0, 500.0);

    const std::vector<std::array<int32_t, 4>> expectedHanded = {{AppMouse::Left, AppMouse::Press, 10, 20},
                                                                 {AppMouse::Left, AppMouse::Release, 200, 300}};
    EXPECT_EQ(handed, expectedHanded);
    struct Seen {
        float x, y;
        bool down;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (int frame = 0; frame < 3; ++frame) {
        inputQueueApply(queue, ui.io());
        seen.push_back({ui.io().MousePos.x, ui.io().MousePos.y, ui.io().MouseDown[0]});
    }
    const std::vector<Seen> expectedSeen = {{10.5f, 20.5f, true}, {200.0f, 300.0f, false}, {400.0f, 500.0f, false}};
    EXPECT_EQ(seen, expectedSeen);
    EXPECT_TRUE(queue.events.empty());

    // The cursor left the window and came back where it left, which moves
    // nothing: a press counts at the last cursor event's place.
    inputQueueMove(queue, -FLT_MAX, -FLT_MAX);
    EditorMouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    inputQueueApply(queue, ui.io());
    EXPECT_EQ((Seen{ui.io().MousePos.x, ui.io().MousePos.y, ui.io().MouseDown[0]}), (Seen{400.0f, 500.0f, true}));

    appWindow.onMouseButton = nullptr;
    queue = InputQueue{};
}

}  // namespace
