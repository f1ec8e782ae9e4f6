#pragma once
// A program's top-level X window, found by process id, for tests of the whole
// program: asked to close as a window manager's close button does (a
// WM_DELETE_WINDOW client message), sent keys, read back as a picture.

#include <cstdint>
#include <vector>

// True once a window whose _NET_WM_PID is `pid` was found and asked to close.
bool requestWindowClose(int pid);
// Another program's end of that process's window: the window destroyed
// ("xdotool windowclose"), or the process's connection to the display
// killed ("xkill"). False when there is no such window.
bool destroyWindowOfProcess(int pid);
bool killDisplayClientOfProcess(int pid);
// Size of that process's top-level window (its largest, if it has several);
// false when it has none.
bool windowSizeOfProcess(int pid, int* width, int* height);
// Sends a key press or release (an X key symbol name such as "F9" or
// "Shift_L") to that window, with the Shift state given; false when there is
// no such window or key.
bool sendKeyToProcess(int pid, const char* keyName, bool press, bool shift = false);
// A left click at (x, y) in that window: it takes the input focus, the pointer
// moves there (the UI reads the pointer's real position) and rests for a few
// frames, then the button goes down and up. False when there is no such window.
// The UI takes a press seen since its last frame as a click, but a press of a
// second click before it draws again keeps the button down: wait for the
// first click's effect before clicking again.
bool clickInWindowOfProcess(int pid, int x, int y);
// Mouse wheel steps at (x, y) in that window, the pointer moved there first:
// positive steps scroll down, negative up. False when there is no such window.
bool wheelInWindowOfProcess(int pid, int x, int y, int steps);
// The window's pixels, RGBA8 words (red in the low byte), top row first. The
// window is raised first; parts another window covered until then read as
// that window until the program draws its next frame.
bool windowImageOfProcess(int pid, std::vector<uint32_t>* pixels, int* width, int* height);

// Counts the frames a process presents in its window: each swap draws the
// whole window, which the X server reports as damage. Two swaps between two
// calls of `presented` may count as one, never the other way round.
class WindowFrames {
public:
    WindowFrames();
    ~WindowFrames();
    WindowFrames(const WindowFrames&) = delete;
    WindowFrames& operator=(const WindowFrames&) = delete;

    // Starts watching that process's window; false while it has none.
    bool watch(int pid);
    // Frames presented since watching started.
    int presented();

private:
    struct State;
    State* m_state;
};

