#pragma once
// The window's input events, queued as they arrive and handed to Dear ImGui
// frame by frame. Dear ImGui 1.86 reads key and button state once per frame,
// so at a few frames per second a press and release between two frames would
// be lost. A frame takes events in order until a key or button would change a
// second time, a second key would go down or one would after a character, or
// the mouse would move after a button changed: the rest waits for the next
// frame, so every transition is seen at the place it happened (a window takes
// one key press a frame, before the frame's characters).

#include <cstdint>
#include <deque>

struct ImGuiIO;

struct InputEvent {
    enum class Kind : uint8_t { Key, Button, Move, Character, Wheel };
    Kind kind = Kind::Key;
    bool down = false;
    int32_t code = 0;  // key (GLFW key code) or button
    uint32_t character = 0;
    float x = 0.0f;  // position, or wheel offsets
    float y = 0.0f;
};

struct InputQueue {
    std::deque<InputEvent> events;
    // The state handed over so far.
    bool keys[512] = {};
    bool buttons[5] = {};
    float mouseX = -3.402823466e+38f;
    float mouseY = -3.402823466e+38f;
};

void inputQueueKey(InputQueue& queue, int32_t key, bool down);
void inputQueueButton(InputQueue& queue, int32_t button, bool down);
// The cursor's position in the window; a cursor that left it moves to
// (-FLT_MAX, -FLT_MAX), as Dear ImGui marks "no mouse".
void inputQueueMove(InputQueue& queue, float x, float y);
void inputQueueCharacter(InputQueue& queue, uint32_t character);
void inputQueueWheel(InputQueue& queue, float x, float y);
// Releases, after the events queued, every key and button still held: a
// window that lost the focus hears no more releases.
void inputQueueReleaseAll(InputQueue& queue);
// Whether the events queued, or those handed over before them, place the
// cursor in the window: a button event then counts there.
bool inputQueueKnowsCursor(const InputQueue& queue);

// Sets io's keys, modifiers, buttons, mouse position, wheel and characters
// for the coming frame (call between the back end's NewFrame and
// ImGui::NewFrame) and drops the events taken.
void inputQueueApply(InputQueue& queue, ImGuiIO& io);

// The editor window's queue.
InputQueue& uiInputQueue();
