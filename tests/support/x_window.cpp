#include "support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        long owner = 0;
        if (windowPid(display, children[i], pidAtom, &owner) && owner == pid)
            found = children[i];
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
