#include "app/window_system_errors.h"

#include "engine/log.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <cstdio>
#include <string>

namespace {

GLFWwindow* g_window = nullptr;
// The last error that came since the window was last found alive.
bool g_errorSeen = false;
XErrorEvent g_error{};
bool g_connectionLost = false;
bool g_lost = false;

// Called inside Xlib: only notes the error.
int onError(Display*, XErrorEvent* error)
{
    g_errorSeen = true;
    g_error = *error;
    return 0;
}

int onConnectionError(Display*)
{
    g_connectionLost = true;
    return 0;
}

// Returning keeps the process: Xlib calls on the broken connection return at
// once from then on, and the frame loop ends.
void onConnectionErrorExit(Display*, void*) {}

void sayLost(const char* what)
{
    const std::string line = std::string(what) + ": closing, every project is saved";
    LOG_WARNING("%s", line.c_str());
    // The player's log has no console.
    std::fprintf(stderr, "demotool: %s\n", line.c_str());
}

}  // namespace

void WindowSystemErrorsInstall(GLFWwindow* window)
{
    g_window = window;
    Display* display = glfwGetX11Display();
    if (!display)
        return;
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onConnectionError);
    XSetIOErrorExitHandler(display, onConnectionErrorExit, nullptr);
}

bool WindowSystemWindowLost()
{
    if (g_lost || !g_window)
        return g_lost;
    if (g_connectionLost) {
        g_lost = true;
        sayLost("The connection to the display was lost");
        return true;
    }
    if (!g_errorSeen)
        return false;
    g_errorSeen = false;
    const XErrorEvent error = g_error;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(glfwGetX11Display(), glfwGetX11Window(g_window), &attributes)) {
        LOG_WARNING("X error %d of request %d.%d on resource 0x%lx, ignored", int(error.error_code),
                    int(error.request_code), int(error.minor_code), error.resourceid);
        return false;
    }
    g_lost = true;
    sayLost(g_connectionLost ? "The connection to the display was lost" : "The window was destroyed by another program");
    return true;
}
