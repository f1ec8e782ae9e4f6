#pragma once
// The application window and its OpenGL context: size from the command line,
// player (full screen, undecorated, cursor captured) or editor form, the GL
// state every frame relies on, the editor UI context (both modes), the frame
// loop, the GLFW callbacks and the GL debug printer of "-gldebug".

#include <glbinding/gl/types.h>

#include <cstdint>
#include <string>

struct GLFWwindow;

// The program's own key codes; only these keys are passed on.
namespace AppKey {
enum : int32_t {
    Left = 267,
    Up = 268,
    Right = 269,
    Down = 270,
    Home = 271,
    End = 272,
    Delete = 273,
    Backspace = 274,
};
}  // namespace AppKey

// Mouse handler arguments: button 0 left, 2 right; state 4 press, 3 release.
namespace AppMouse {
enum : int32_t {
    Left = 0,
    Right = 2,
    Release = 3,
    Press = 4,
};
}  // namespace AppMouse

struct AppWindow {
    int32_t width = 0;
    int32_t height = 0;
    std::string title;
    GLFWwindow* window = nullptr;
    void (*onFrame)() = nullptr;
    // Editor mode only; null in player mode.
    void (*onKey)(int32_t code, bool shift, bool ctrl, int32_t action) = nullptr;
    void (*onMouseButton)(int32_t button, int32_t state, int32_t x, int32_t y) = nullptr;
    void (*onMouseMove)(int32_t x, int32_t y) = nullptr;
};

extern AppWindow appWindow;

struct WindowSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The size "-width" and "-height" ask for: width 1280..3840, height 720..2160,
// each falling back to 1920 and 1080.
WindowSize WindowSizeFromCommandLine();

// Fills appWindow, opens the window and context, installs the handlers and
// resets the timer. A window or GL 4.6 context that cannot be made ends the
// process (exit code 10) after a logged error. Answers 0.
int SetupWindow(WindowSize& size);
// 1 on success, 0 on failure (nothing is left behind then).
int CreateAppWindow();
// The GL binding and the global GL state; true.
bool InitGraphics();
// Runs frames until the window is asked to close.
void RunFrameLoop();
// For the main thread while it waits on other work (an import): takes the
// window's events, keyboard and mouse for the editor's queue only (no
// camera moves, no handler runs in the middle of that work), and answers
// whether the window was asked to close, a quit signal came or a fatal error
// asked to close.
bool PollQuitRequestWhileBusy();

// Player mode's picture: the last visible image buffer of the current storage,
// blitted at its own size into the window's lower-left corner over black
// through the framebuffer "targetBlitSrc". Nothing is touched when there is none.
void PresentPlayerImage();
// "-limit_bg_activity_high" / "_low": the sleep for one frame while the window
// is not in the foreground, in milliseconds.
int32_t BackgroundSleepMilliseconds(bool focused);

void KeyCallback(GLFWwindow* window, int key, int scancode, int action, int modifiers);
// The editor's GLFW callbacks of the cursor and the mouse buttons: they queue
// the events for the editor's frames (a button at the place the cursor
// events before it left the pointer) and pass buttons on to
// MouseButtonCallback.
void EditorCursorPosCallback(GLFWwindow* window, double x, double y);
void EditorMouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers);
void DropCallback(GLFWwindow* window, int count, const char** paths);
void MouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers);
// The program code of a GLFW key, 0 for keys that are not passed on.
int32_t AppKeyFromGlfw(int key);

// Prints GL debug messages to standard output (not the log).
void gl_debug_output(gl::GLenum source, gl::GLenum type, gl::GLuint id, gl::GLenum severity, gl::GLsizei length,
                     const gl::GLchar* message, const void* user);
