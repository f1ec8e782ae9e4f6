// Preloaded into a program under test: its window is destroyed, as another
// program would destroy it on a connection of its own, at a moment the test
// chooses, and the window system's answer about the size of a window that is
// gone is then a large positive one: the X library leaves whatever the
// caller's memory held, now and then such a size.
//   WINDOW_GONE_FILE: once that file exists, the window goes just before the
//   program's next query of its size (an editor frame under way).
//   WINDOW_GONE_AT_CLOSE: the window goes when the program first finds it
//   asked to close, with key presses and releases still queued, which the
//   editor's close frames then hand over.
#define _GNU_SOURCE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

// What a gone window's size reads as.
enum { kGarbageSize = 2000000000 };

static int g_gone = 0;
static GLFWkeyfun g_keys = 0;

static void* real(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

static void destroy(GLFWwindow* window)
{
    g_gone = 1;
    Display* own = glfwGetX11Display();
    Display* other = XOpenDisplay(DisplayString(own));
    if (!other)
        return;
    XDestroyWindow(other, glfwGetX11Window(window));
    XCloseDisplay(other);
}

Status XGetWindowAttributes(Display* display, Window window, XWindowAttributes* attributes)
{
    Status (*next)(Display*, Window, XWindowAttributes*) = real("XGetWindowAttributes");
    const Status status = next(display, window, attributes);
    if (!status) {
        attributes->width = kGarbageSize;
        attributes->height = kGarbageSize;
    }
    return status;
}

GLFWkeyfun glfwSetKeyCallback(GLFWwindow* window, GLFWkeyfun callback)
{
    GLFWkeyfun (*next)(GLFWwindow*, GLFWkeyfun) = real("glfwSetKeyCallback");
    g_keys = callback;
    return next(window, callback);
}

void glfwGetWindowSize(GLFWwindow* window, int* width, int* height)
{
    void (*next)(GLFWwindow*, int*, int*) = real("glfwGetWindowSize");
    const char* file = getenv("WINDOW_GONE_FILE");
    if (!g_gone && file && access(file, F_OK) == 0)
        destroy(window);
    next(window, width, height);
}

int glfwWindowShouldClose(GLFWwindow* window)
{
    int (*next)(GLFWwindow*) = real("glfwWindowShouldClose");
    const int asked = next(window);
    if (asked && !g_gone && getenv("WINDOW_GONE_AT_CLOSE")) {
        for (int i = 0; g_keys && i < 3; ++i) {
            g_keys(window, GLFW_KEY_LEFT_SHIFT, 0, GLFW_PRESS, GLFW_MOD_SHIFT);
            g_keys(window, GLFW_KEY_LEFT_SHIFT, 0, GLFW_RELEASE, 0);
        }
        destroy(window);
    }
    return asked;
}
