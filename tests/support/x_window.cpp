#include "support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Display_ {
    Display* display = XOpenDisplay(nullptr);
    ~Display_()
    {
        if (display)
            XCloseDisplay(display);
    }
};

bool windowPid(Display* display, Window window, Atom pidAtom, long* pid)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    bool ok = type == XA_CARDINAL && format == 32 && count == 1;
    if (ok)
        *pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return ok;
}

Window findWindow(Display* display, int pid)
{
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return 0;
    // GLFW also makes a 1 x 1 helper window: the largest one is the program's.
    Window found = 0;
    long foundArea = -1;
    for (unsigned int i = 0; i < count; ++i) {
        long owner = 0;
        XWindowAttributes attributes{};
        if (!windowPid(display, children[i], pidAtom, &owner) || owner != pid ||
            !XGetWindowAttributes(display, children[i], &attributes))
            continue;
        const long area = long(attributes.width) * attributes.height;
        if (area > foundArea) {
            found = children[i];
            foundArea = area;
        }
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

bool requestWindowClose(int pid)
{
    Display_ connection;
    Display* display = connection.display;
    if (!display)
        return false;
    Window window = findWindow(display, pid);
    if (!window)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return true;
}

bool windowSizeOfProcess(int pid, int* width, int* height)
{
    Display_ connection;
    if (!connection.display)
        return false;
    Window window = findWindow(connection.display, pid);
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(connection.display, window, &attributes))
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

bool windowPixelOfProcess(int pid, int x, int y, unsigned char rgb[3])
{
    Display_ connection;
    if (!connection.display)
        return false;
    Window window = findWindow(connection.display, pid);
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(connection.display, window, &attributes) || x < 0 || y < 0 ||
        x >= attributes.width || y >= attributes.height)
        return false;
    XImage* image = XGetImage(connection.display, window, x, attributes.height - 1 - y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    for (int c = 0; c < 3; ++c) {
        unsigned long mask = masks[c];
        int shift = 0;
        while (mask && !(mask & 1ul)) {
            mask >>= 1;
            ++shift;
        }
        rgb[c] = mask ? static_cast<unsigned char>(((pixel >> shift) & mask) * 255ul / mask) : 0;
    }
    XDestroyImage(image);
    return true;
}
