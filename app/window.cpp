/*
 * Creates the GLFW window with an OpenGL 4.6 core context, sets up Dear ImGui and runs the frame
 * loop until the window closes. With -ui, input events first go into the UI input queue and are
 * then handed to KeyCallback and MouseButtonCallback, which pass them to appWindow's handlers
 * unless Dear ImGui wants that input. While PollQuitRequestWhileBusy is taking events, g_busy
 * keeps them out of those handlers. g_cursor carries the pointer position seen by cursor events to
 * the button handling. SetupWindow has to run before RunFrameLoop; PollQuitRequestWhileBusy polls
 * only once a window exists.
 */
#include "app/window.h"

#include "app/args.h"
#include "app/compositor.h"
#include "app/input.h"
#include "app/input_queue.h"
#include "app/quit_signals.h"
#include "app/window_system_errors.h"
#include "app/seams.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/timer.h"
#include "graph/resource_storage.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fmt/format.h>
#include <glbinding/Binding.h>
#include <glbinding/gl/gl.h>

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace gl;

// The single window and its frame and input handlers; SetupWindow resets it before creating the
// window.
AppWindow appWindow;

namespace {

constexpr int32_t kDefaultWidth = 1920;
constexpr int32_t kDefaultHeight = 1080;

// Ends RunFrameLoop after the closing frame; the loop clears it again when it starts.
bool g_quit = false;
// Set while PollQuitRequestWhileBusy takes events.
bool g_busy = false;

int32_t sizeOption(const char* name, int32_t low, int32_t high, int32_t fallback)
{
    if (!ArgPresent(name))
        return fallback;
    const std::string text = ArgValue(name);
    // atoi gives 0 for text that is not a number, and 0 is below every low bound used here, so
    // such text falls back too: "-width 800" or "-width abc" both give 1920 with a warning.
    int32_t value = std::atoi(text.c_str());
    if (value >= low && value <= high)
        return value;
    // Said where the one who typed it looks: the player's log has no console.
    const std::string message =
        fmt::format("{0} <{1}> is not from {2} to {3}: the window takes {4}", name, text, low, high, fallback);
    LOG_WARNING("%s", message.c_str());
    std::fprintf(stderr, "demotool: %s\n", message.c_str());
    return fallback;
}

// Why the window could not be made, for the fatal line (GLFW's last error,
// or the context's version).
std::string g_windowFailure;

void logGlfwError(int code, const char* text)
{
    LOG_ERROR_AT("glfw", "GLFW error %d: %s", code, text ? text : "");
    // Each GLFW error overwrites the text, so the fatal line shows the last one.
    g_windowFailure = text ? text : "";
}

// The program draws with GL 4.6 functions: an older context is no context.
bool contextIsAtLeast46()
{
    GLint major = 0;
    GLint minor = 0;
    // These queries need the context current and glbinding initialised, which CreateAppWindow does
    // first; 4.5 fails, while 4.6 and 5.0 pass.
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major > 4 || (major == 4 && minor >= 6))
        return true;
    // Mesa's software rasteriser offers 4.6 only when asked to.
    g_windowFailure = fmt::format("the driver offers OpenGL {0}.{1} (with Mesa, set MESA_GL_VERSION_OVERRIDE=4.6 "
                                  "MESA_GLSL_VERSION_OVERRIDE=460)",
                                  major, minor);
    return false;
}

// ---- Editor input: queued for Dear ImGui, passed on to the program's handlers ----

bool queueInput()
{
    // Checked on every event, so editor input is queued only when the command line holds -ui.
    return ArgPresent("-ui");
}

void editorKey(GLFWwindow* window, int key, int scancode, int action, int modifiers)
{
    // Only state changes enter the queue; repeats still reach the program's handler below.
    if (queueInput() && action != GLFW_REPEAT)
        inputQueueKey(uiInputQueue(), key, action == GLFW_PRESS);
    // During a busy poll, keys only enter the queue and are not acted on in the middle of loading.
    if (!g_busy)
        KeyCallback(window, key, scancode, action, modifiers);
}

// Where the cursor events read so far put the pointer. Events are read once
// a frame: the window system's pointer is where the frame's later moves left
// it, not where a button went down or up.
struct CursorAtEvents {
    double x = 0.0;
    double y = 0.0;
    bool known = false;
};
CursorAtEvents g_cursor;

void cursorAtEvents(GLFWwindow* window, double* x, double* y)
{
    // Without a cursor event since the window opened, the pointer has not
    // moved since.
    if (!g_cursor.known) {
        // The position is asked for only once; from then on cursor events keep it up to date.
        glfwGetCursorPos(window, &g_cursor.x, &g_cursor.y);
        g_cursor.known = true;
    }
    *x = g_cursor.x;
    *y = g_cursor.y;
}

void editorCursorEnter(GLFWwindow* window, int entered)
{
    ImGui_ImplGlfw_CursorEnterCallback(window, entered);
    if (queueInput() && !entered)
        inputQueueMove(uiInputQueue(), -FLT_MAX, -FLT_MAX);
}

void editorCharacter(GLFWwindow*, unsigned int character)
{
    if (queueInput())
        inputQueueCharacter(uiInputQueue(), character);
}

void editorScroll(GLFWwindow*, double x, double y)
{
    if (queueInput())
        inputQueueWheel(uiInputQueue(), float(x), float(y));
}

void editorFocus(GLFWwindow* window, int focused)
{
    ImGui_ImplGlfw_WindowFocusCallback(window, focused);
    if (queueInput() && !focused)
        inputQueueReleaseAll(uiInputQueue());
}

void setupEditorContext(GLFWwindow* window)
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // The back end's own callbacks would hand over only the last state of a
    // key per frame: input goes through the queue instead.
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    // The back end installed no callbacks, so the program installs every one; the enter and focus
    // callbacks forward to the back end by hand.
    glfwSetKeyCallback(window, editorKey);
    glfwSetMouseButtonCallback(window, EditorMouseButtonCallback);
    glfwSetCursorPosCallback(window, EditorCursorPosCallback);
    glfwSetCursorEnterCallback(window, editorCursorEnter);
    glfwSetCharCallback(window, editorCharacter);
    glfwSetScrollCallback(window, editorScroll);
    glfwSetWindowFocusCallback(window, editorFocus);
    ImGui_ImplOpenGL3_Init("#version 430");
    ImGui::GetStyle().WindowRounding = 0.0f;
    ImGui::StyleColorsDark();
}

// The back ends' frame start. A window that went away meanwhile (the window
// system's answers about it are no sizes) keeps the size it had.
void editorNewFrame()
{
    ui_backends_new_frame(WindowSystemWindowLost);
}

// The window's framebuffer after the frame: the editor's UI or the player's picture.
void drawEditorFrame()
{
    // editorNewFrame starts the back ends' frame inside ui_frame.
    ui_frame(editorNewFrame);
    ImGui::Render();
    // Render runs even when the window is gone, so the Dear ImGui frame is still ended.
    if (WindowSystemWindowLost())
        return;
    glfwMakeContextCurrent(appWindow.window);
    int width = 0;
    int height = 0;
    // The viewport uses the framebuffer's size, which can differ from the window's size in screen
    // coordinates.
    glfwGetFramebufferSize(appWindow.window, &width, &height);
    glViewport(0, 0, width, height);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

const char* debugSourceName(GLenum source)
{
    switch (source) {
    case GL_DEBUG_SOURCE_API: return "API";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "Window system";
    case GL_DEBUG_SOURCE_SHADER_COMPILER: return "Shader compiler";
    case GL_DEBUG_SOURCE_THIRD_PARTY: return "Third party";
    case GL_DEBUG_SOURCE_APPLICATION: return "Application";
    case GL_DEBUG_SOURCE_OTHER: return "Other";
    // Values not listed give an empty name, so the debug printout shows an empty field.
    default: return "";
    }
}

const char* debugTypeName(GLenum type)
{
    switch (type) {
    case GL_DEBUG_TYPE_ERROR: return "Error";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "Deprecated behavior";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "Undefined behavior";
    case GL_DEBUG_TYPE_PORTABILITY: return "Portability issue";
    case GL_DEBUG_TYPE_PERFORMANCE: return "Performance issue";
    case GL_DEBUG_TYPE_OTHER: return "Other";
    case GL_DEBUG_TYPE_MARKER: return "Stream annotation";
    default: return "";
    }
}

const char* debugSeverityName(GLenum severity)
{
    switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH: return "High";
    case GL_DEBUG_SEVERITY_MEDIUM: return "Medium";
    case GL_DEBUG_SEVERITY_LOW: return "Low";
    default: return "";
    }
}

}  // namespace

// ---- Editor input callbacks ----

void EditorMouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers)
{
    if (queueInput()) {
        InputQueue& queue = uiInputQueue();
        // The button counts where the cursor events before it left the pointer.
        if (!inputQueueKnowsCursor(queue)) {
            double x = 0.0;
            double y = 0.0;
            cursorAtEvents(window, &x, &y);
            inputQueueMove(queue, float(x), float(y));
        }
        inputQueueButton(queue, button, action == GLFW_PRESS);
    }
    if (!g_busy)
        MouseButtonCallback(window, button, action, modifiers);
}

void EditorCursorPosCallback(GLFWwindow*, double x, double y)
{
    // g_cursor is updated even without -ui, because MouseButtonCallback also reads it.
    g_cursor = {x, y, true};
    if (queueInput())
        inputQueueMove(uiInputQueue(), float(x), float(y));
}

// ---- Window and context ----

WindowSize WindowSizeFromCommandLine()
{
    // Width is taken only from 1280 to 3840 and height from 720 to 2160; anything else gives 1920
    // by 1080.
    return {sizeOption("-width", 1280, 3840, kDefaultWidth), sizeOption("-height", 720, 2160, kDefaultHeight)};
}

int SetupWindow(WindowSize& size)
{
    size = WindowSizeFromCommandLine();
    // The reset clears the handlers and window of any earlier setup before the new one is filled
    // in.
    appWindow = AppWindow{};
    appWindow.width = size.width;
    appWindow.height = size.height;
    // A failure is fatal; g_windowFailure holds GLFW's last error or the version found.
    if (!CreateAppWindow()) {
        LOG_ERROR_AT("SetupWindow", "Failed to create the window with an OpenGL 4.6 context: %s",
                     g_windowFailure.c_str());
        die();
    }

    appWindow.onFrame = OnFrame;
    // Only the editor gets key and mouse handlers; without them KeyCallback and
    // MouseButtonCallback pass nothing on.
    if (ArgPresent("-ui")) {
        appWindow.onKey = OnKey;
        appWindow.onMouseButton = OnMouseButton;
        appWindow.onMouseMove = OnMouseMove;
    }
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, size.width, size.height);
    timerReset();
    return 0;
}

int CreateAppWindow()
{
    glfwSetErrorCallback(logGlfwError);
    if (!glfwInit())
        return 0;
    appWindow.title = "Rendering Window";

    const bool editor = ArgPresent("-ui");
    glfwDefaultWindowHints();
    // The player gets a borderless full-screen window on the primary monitor with the cursor
    // hidden; the editor gets a normal window.
    if (!editor)
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    // The hint is only a lower bound; the version actually obtained is checked once the context
    // exists.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);

    GLFWmonitor* monitor = editor ? nullptr : glfwGetPrimaryMonitor();
    appWindow.window = glfwCreateWindow(appWindow.width, appWindow.height, appWindow.title.c_str(), monitor, nullptr);
    if (!appWindow.window) {
        // GLFW is shut down on every failure path, so no half-initialised state is left for the
        // fatal exit.
        glfwTerminate();
        return 0;
    }
    if (!editor)
        glfwSetInputMode(appWindow.window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);

    glfwMakeContextCurrent(appWindow.window);
    // Functions are resolved against the context just made current, before the version check calls
    // glGetIntegerv.
    glbinding::Binding::initialize(false);
    if (!contextIsAtLeast46()) {
        glfwDestroyWindow(appWindow.window);
        appWindow.window = nullptr;
        glfwTerminate();
        return 0;
    }
    glfwSetDropCallback(appWindow.window, DropCallback);
    // A swap interval of 1 waits for one vertical blank per buffer swap.
    glfwSwapInterval(1);

    InitGraphics();
    setupEditorContext(appWindow.window);
    ui_init(appWindow.window);
    WindowSystemErrorsInstall(appWindow.window);
    return 1;
}

bool InitGraphics()
{
    glbinding::Binding::initialize(false);
    if (ArgPresent("-gldebug")) {
        glDebugMessageCallback(gl_debug_output, nullptr);
        glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_MEDIUM, 0, nullptr, GL_TRUE);
        // Debug output is on only with -gldebug; gl_debug_output still skips notifications.
        glEnable(GL_DEBUG_OUTPUT);
    } else {
        glDisable(GL_DEBUG_OUTPUT);
    }
    // Depth maps to the range 0 to 1 instead of -1 to 1, and the window origin stays at the lower
    // left.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    GFXAPI::gpuPoolsCreate();
    return true;
}

// ---- Frame loop ----

int32_t BackgroundSleepMilliseconds(bool focused)
{
    if (focused)
        return 0;
    int32_t sleep = 0;
    if (ArgPresent("-limit_bg_activity_high"))
        sleep += 99;
    if (ArgPresent("-limit_bg_activity_low"))
        sleep += 66;
    return sleep;
}

void PresentPlayerImage()
{
    GFXAPI::Texture* color = nullptr;
    for (ImageBuffer* buffer : ResourceManagerStorage::GetImageBuffers()) {
        if (!buffer->hidden)
            color = buffer->color;
    }
    if (!color)
        return;

    // Created on the first call and reused for every later frame.
    static GFXAPI::Framebuffer* blitSource = GFXAPI::fbCreate("targetBlitSrc");
    GFXAPI::fbPush();
    GFXAPI::fbAttachTexture(blitSource, 2, color);
    GFXAPI::fbApplyAttachments(blitSource);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, blitSource->glName);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glNamedFramebufferReadBuffer(blitSource->glName, GL_COLOR_ATTACHMENT0);
    glNamedFramebufferDrawBuffer(blitSource->glName, GL_COLOR_ATTACHMENT0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The window is cleared to black first, so any area the image does not cover stays black.
    glClear(GL_COLOR_BUFFER_BIT);
    const GLint width = GLint(color->width);
    const GLint height = GLint(color->height);
    // The image is copied one to one at the origin with no scaling, so an image larger than the
    // window is cut off.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GFXAPI::fbPop();
}

void RunFrameLoop()
{
    const bool editor = ArgPresent("-ui");
    g_quit = false;
    while (!g_quit) {
        WindowSystemErrorsInstall(appWindow.window);
        if (WindowSystemWindowLost()) {
            // Nothing of the window is left to draw into or ask: the UI's
            // frames keep its last size, so that what was typed still counts.
            if (editor)
                ui_close_frames([] { ImGui::GetIO().DeltaTime = 1.0f / 60.0f; });
            break;
        }
        glfwMakeContextCurrent(appWindow.window);
        // Signals and fatal errors become a window close, so they run the same last frame and
        // closing path as the close button.
        if (QuitSignalRequested() || QuitForFatalErrorRequested())
            glfwSetWindowShouldClose(appWindow.window, GLFW_TRUE);
        appWindow.onFrame();
        if (glfwWindowShouldClose(appWindow.window)) {
            // Nothing is drawn or presented any more, but the input still
            // queued reaches the editor's windows, so that the saves that
            // follow hold all that was typed.
            if (editor)
                ui_close_frames(editorNewFrame);
            g_quit = true;
        } else {
            {
                ProfileScope scope("UI Rendering");
                if (editor)
                    drawEditorFrame();
                else
                    PresentPlayerImage();
            }
            glfwMakeContextCurrent(appWindow.window);
            // Pending GL errors are discarded around the swap and the poll, so the next frame's
            // checks do not see them.
            glGetError();
            glfwSwapBuffers(appWindow.window);
            glfwPollEvents();
            glGetError();
        }
        // These run after every frame, including the closing one, so the GPU queries and pools
        // stay in step with the frames.
        gpuQueryEndFrame();
        GFXAPI::gpuPoolsAdvanceFrame();

        const bool focused = glfwGetWindowAttrib(appWindow.window, GLFW_FOCUSED) != 0;
        if (int32_t sleep = BackgroundSleepMilliseconds(focused))
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    }
}

bool PollQuitRequestWhileBusy()
{
    // A callback reached during this poll that calls here again only checks the quit conditions,
    // without polling again.
    if (appWindow.window && !g_busy) {
        g_busy = true;
        glfwPollEvents();
        g_busy = false;
    }
    // Any of a signal, a fatal error, a lost window or a close request counts as a quit.
    return QuitSignalRequested() || QuitForFatalErrorRequested() || WindowSystemWindowLost() ||
           (appWindow.window && glfwWindowShouldClose(appWindow.window));
}

// ---- Input callbacks ----

int32_t AppKeyFromGlfw(int key)
{
    switch (key) {
    case GLFW_KEY_LEFT: return AppKey::Left;
    case GLFW_KEY_UP: return AppKey::Up;
    case GLFW_KEY_RIGHT: return AppKey::Right;
    case GLFW_KEY_DOWN: return AppKey::Down;
    case GLFW_KEY_HOME: return AppKey::Home;
    case GLFW_KEY_END: return AppKey::End;
    case GLFW_KEY_DELETE: return AppKey::Delete;
    case GLFW_KEY_BACKSPACE: return AppKey::Backspace;
    // Keys without a mapping give 0, which KeyCallback drops.
    default: return 0;
    }
}

void KeyCallback(GLFWwindow*, int key, int, int action, int)
{
    // Releases are dropped; repeats are passed on together with their action.
    if (action != GLFW_PRESS && action != GLFW_REPEAT)
        return;
    const ImGuiIO& io = ImGui::GetIO();
    // While Dear ImGui takes keyboard input, such as in a text field, the program's handler gets
    // no keys.
    if (io.WantCaptureKeyboard)
        return;
    const int32_t code = AppKeyFromGlfw(key);
    if (code == 0 || !appWindow.onKey)
        return;
    appWindow.onKey(code, io.KeyShift, io.KeyCtrl, action);
}

void MouseButtonCallback(GLFWwindow* window, int button, int action, int)
{
    if (ImGui::GetIO().WantCaptureMouse)
        return;
    if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT)
        return;
    if (action != GLFW_PRESS && action != GLFW_RELEASE)
        return;
    if (!appWindow.onMouseButton)
        return;
    double x = 0.0;
    double y = 0.0;
    cursorAtEvents(window, &x, &y);
    // The double coordinates are truncated to whole pixels.
    appWindow.onMouseButton(button == GLFW_MOUSE_BUTTON_LEFT ? AppMouse::Left : AppMouse::Right,
                            action == GLFW_PRESS ? AppMouse::Press : AppMouse::Release, int32_t(x), int32_t(y));
}

void DropCallback(GLFWwindow*, int count, const char** paths)
{
    // Each path is copied into a string, since GLFW's path array is valid only during the
    // callback.
    for (int i = 0; i < count; ++i)
        DroppedFiles.emplace_back(paths[i]);
}

// ---- GL debug output ----

void gl_debug_output(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*)
{
    // Notifications are skipped, so only messages of low severity or above are printed.
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION)
        return;
    std::printf("\n**********Debug Output**************\n");
    std::printf("source: %s\n", debugSourceName(source));
    std::printf("type: %s\n", debugTypeName(type));
    std::printf("severity: %s\n", debugSeverityName(severity));
    std::printf("debug call: %s\n", message ? message : "");
    std::printf(type == GL_DEBUG_TYPE_ERROR ? "\n*********ERROR**********\n" : "\n************************\n");
    std::fflush(stdout);
}
