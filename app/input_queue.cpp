/*
 * Queues window input as events and hands it to Dear ImGui in frame-sized batches. The inputQueue*
 * producers append events, dropping key and button codes outside the state arrays. Once per frame,
 * inputQueueApply pops events in order while they fit the batch rules, copies the resulting held
 * state into ImGuiIO and leaves the rest for later frames. The queue's keys, buttons and mouse
 * fields hold the state already handed over; inputQueueReleaseAll and inputQueueKnowsCursor read
 * them together with the pending events.
 */
#include "app/input_queue.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <iterator>

namespace {

// GLFW's codes for the modifier keys.
constexpr int32_t kLeftShift = 340;
constexpr int32_t kLeftControl = 341;
constexpr int32_t kLeftAlt = 342;
constexpr int32_t kLeftSuper = 343;
constexpr int32_t kRightShift = 344;
constexpr int32_t kRightControl = 345;
constexpr int32_t kRightAlt = 346;
constexpr int32_t kRightSuper = 347;

// Dear ImGui's "no mouse" position: the cursor is not in the window.
constexpr float kNoMouse = -FLT_MAX;

// Derived from InputQueue's arrays (512 keys, 5 buttons), so the range checks and loops follow any
// change to them.
constexpr int32_t kKeyCount = int32_t(sizeof(InputQueue::keys) / sizeof(bool));
constexpr int32_t kButtonCount = int32_t(sizeof(InputQueue::buttons) / sizeof(bool));

// Ctrl, Alt and Super on either side: a change to one of them holds back the characters that
// follow. Shift is not counted.
bool isShortcutModifier(int32_t key)
{
    return key == kLeftControl || key == kRightControl || key == kLeftAlt || key == kRightAlt || key == kLeftSuper ||
           key == kRightSuper;
}

}  // namespace

void inputQueueKey(InputQueue& queue, int32_t key, bool down)
{
    // Out-of-range codes are dropped here, so every queued Key or Button event indexes the state
    // arrays within bounds.
    if (key < 0 || key >= kKeyCount)
        return;
    InputEvent event;
    event.kind = InputEvent::Kind::Key;
    event.code = key;
    event.down = down;
    queue.events.push_back(event);
}

void inputQueueButton(InputQueue& queue, int32_t button, bool down)
{
    if (button < 0 || button >= kButtonCount)
        return;
    InputEvent event;
    event.kind = InputEvent::Kind::Button;
    event.code = button;
    event.down = down;
    queue.events.push_back(event);
}

void inputQueueMove(InputQueue& queue, float x, float y)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Move;
    event.x = x;
    event.y = y;
    queue.events.push_back(event);
}

void inputQueueCharacter(InputQueue& queue, uint32_t character)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Character;
    event.character = character;
    queue.events.push_back(event);
}

void inputQueueWheel(InputQueue& queue, float x, float y)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Wheel;
    event.x = x;
    event.y = y;
    queue.events.push_back(event);
}

void inputQueueReleaseAll(InputQueue& queue)
{
    // Replays the queued events on a copy of the handed-over state to learn what will be held once
    // they are applied. For example, a key already down with a release queued gets no second
    // release.
    bool keys[kKeyCount];
    bool buttons[kButtonCount];
    std::copy(std::begin(queue.keys), std::end(queue.keys), keys);
    std::copy(std::begin(queue.buttons), std::end(queue.buttons), buttons);
    for (const InputEvent& event : queue.events) {
        if (event.kind == InputEvent::Kind::Key)
            keys[event.code] = event.down;
        else if (event.kind == InputEvent::Kind::Button)
            buttons[event.code] = event.down;
    }
    for (int32_t key = 0; key < kKeyCount; ++key) {
        if (keys[key])
            inputQueueKey(queue, key, false);
    }
    for (int32_t button = 0; button < kButtonCount; ++button) {
        if (buttons[button])
            inputQueueButton(queue, button, false);
    }
}

bool inputQueueKnowsCursor(const InputQueue& queue)
{
    // Scanning from the back, the newest queued Move decides; with none queued, the position
    // already handed over does.
    for (auto event = queue.events.rbegin(); event != queue.events.rend(); ++event) {
        if (event->kind == InputEvent::Kind::Move)
            return event->x != kNoMouse;
    }
    return queue.mouseX != kNoMouse;
}

void inputQueueApply(InputQueue& queue, ImGuiIO& io)
{
    // Per-batch flags: the codes changed so far, whether any button changed, whether a shortcut
    // modifier changed, and whether a press or a character was taken.
    bool keyChanged[kKeyCount] = {};
    bool buttonChanged[kButtonCount] = {};
    bool anyButtonChanged = false;
    bool modifierChanged = false;
    bool pressed = false;
    bool typed = false;
    while (!queue.events.empty()) {
        const InputEvent& event = queue.events.front();
        bool stop = false;
        switch (event.kind) {
        case InputEvent::Kind::Key:
            // An event that repeats the current state is consumed without counting as a change.
            if (queue.keys[event.code] == event.down)
                break;
            // A character typed before Ctrl went down is not dropped as a
            // shortcut. A window takes one key press a frame, before the
            // frame's characters: a second press, or one after a character,
            // waits.
            if (keyChanged[event.code] || (typed && isShortcutModifier(event.code)) ||
                (event.down && (pressed || typed))) {
                stop = true;
                break;
            }
            keyChanged[event.code] = true;
            pressed = pressed || event.down;
            modifierChanged = modifierChanged || isShortcutModifier(event.code);
            queue.keys[event.code] = event.down;
            break;
        case InputEvent::Kind::Button:
            if (queue.buttons[event.code] == event.down)
                break;
            if (buttonChanged[event.code]) {
                stop = true;
                break;
            }
            buttonChanged[event.code] = true;
            anyButtonChanged = true;
            queue.buttons[event.code] = event.down;
            break;
        case InputEvent::Kind::Move:
            // A press followed by a move is seen at the press's place first.
            if (anyButtonChanged && (event.x != queue.mouseX || event.y != queue.mouseY)) {
                stop = true;
                break;
            }
            queue.mouseX = event.x;
            queue.mouseY = event.y;
            break;
        case InputEvent::Kind::Character:
            // Once Ctrl, Alt or Super has changed in this batch, a character waits so that it is
            // read with the new modifier state.
            if (modifierChanged) {
                stop = true;
                break;
            }
            typed = true;
            io.AddInputCharacter(event.character);
            break;
        case InputEvent::Kind::Wheel:
            // Wheel offsets add up, so several scrolls taken in one batch all reach the frame.
            io.MouseWheelH += event.x;
            io.MouseWheel += event.y;
            break;
        }
        // The stopping event stays at the front and begins the next frame's batch.
        if (stop)
            break;
        queue.events.pop_front();
    }

    // The full held state is written on every call, so a frame that takes no events still reports
    // held keys and buttons as down.
    for (int32_t key = 0; key < kKeyCount; ++key)
        io.KeysDown[key] = queue.keys[key];
    for (int32_t button = 0; button < kButtonCount; ++button)
        io.MouseDown[button] = queue.buttons[button];
    io.MousePos = ImVec2(queue.mouseX, queue.mouseY);
    io.KeyCtrl = queue.keys[kLeftControl] || queue.keys[kRightControl];
    io.KeyShift = queue.keys[kLeftShift] || queue.keys[kRightShift];
    io.KeyAlt = queue.keys[kLeftAlt] || queue.keys[kRightAlt];
    io.KeySuper = queue.keys[kLeftSuper] || queue.keys[kRightSuper];
}

InputQueue& uiInputQueue()
{
    static InputQueue queue;
    return queue;
}
