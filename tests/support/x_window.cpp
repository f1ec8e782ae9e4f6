/*
 * Drives a program's top-level X window from a test. Each call opens its own connection through
 * Display_ and finds the window with findWindow, which compares each root child's _NET_WM_PID with
 * the process id and keeps the largest match. It then sends requests or synthetic events, and
 * waits with XSync before the connection closes. A process-wide handler swallows X errors, so a
 * request on a window that has vanished returns instead of ending the test. WindowFrames instead
 * keeps one connection open across calls: watch subscribes to Damage events, and presented counts
 * them.
 */
#include "support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <thread>

namespace {

// Test processes share one X server: a window listed a moment ago may be gone
// when it is asked about. Such a request fails on its own; the default
// handler would end the whole test process.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

struct Display_ {
    Display_()
    {
        // Set before the connection opens; it stays in force for the whole process after this
        // connection closes.
        XSetErrorHandler(ignoreXErrors);
        display = XOpenDisplay(nullptr);
    }
    ~Display_()
    {
        if (display)
            XCloseDisplay(display);
    }
    Display* display = nullptr;
};

bool windowPid(Display* display, Window window, Atom pidAtom, long* pid)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Asks for one 32-bit CARDINAL item; with format 32, Xlib hands items back as longs, hence the
    // long read below. data is checked because a missing property leaves it null.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    // Any other type, format or count leaves *pid untouched and answers false, but the data is
    // still freed.
    bool ok = type == XA_CARDINAL && format == 32 && count == 1;
    if (ok)
        *pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return ok;
}

// 0 when there is no display or no such window.
Window findWindow(Display* display, int pid)
{
    if (!display)
        return 0;
    // With only_if_exists True, None means no client ever interned _NET_WM_PID, so no window can
    // match.
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are searched.
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return 0;
    // GLFW also makes a 1 x 1 helper window: the largest one is the program's.
    Window found = 0;
    // Starts at -1 so that a matching window of zero area is still taken.
    long foundArea = -1;
    for (unsigned int i = 0; i < count; ++i) {
        long owner = 0;
        XWindowAttributes attributes{};
        if (!windowPid(display, children[i], pidAtom, &owner) || owner != pid ||
            !XGetWindowAttributes(display, children[i], &attributes))
            continue;
        // Widened before multiplying, so a large width times height cannot overflow int.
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
    Window window = findWindow(display, pid);
    if (!window)
        return false;
    // Built like a window manager's close message: type WM_PROTOCOLS, first word the
    // WM_DELETE_WINDOW atom, second the time.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, X delivers the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Waits until the server has handled the request, so the caller's next step sees its effect.
    XSync(display, False);
    return true;
}

namespace {

// One request on that process's window, waited for; false when it has none.
bool requestOnWindowOfProcess(int pid, int (*request)(Display*, XID))
{
    Display_ connection;
    Window window = findWindow(connection.display, pid);
    if (!window)
        return false;
    // The request's own result is ignored; true only means a window was found.
    request(connection.display, window);
    XSync(connection.display, False);
    return true;
}

}  // namespace

bool destroyWindowOfProcess(int pid)
{
    return requestOnWindowOfProcess(pid, XDestroyWindow);
}

bool killDisplayClientOfProcess(int pid)
{
    // XKillClient ends the connection of the client that created the window, with all of its
    // resources.
    return requestOnWindowOfProcess(pid, XKillClient);
}

bool windowSizeOfProcess(int pid, int* width, int* height)
{
    Display_ connection;
    Window window = findWindow(connection.display, pid);
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(connection.display, window, &attributes))
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

bool sendKeyToProcess(int pid, const char* keyName, bool press, bool shift)
{
    Display_ connection;
    Display* display = connection.display;
    Window window = findWindow(display, pid);
    // NoSymbol for a name X does not know, which answers false.
    KeySym symbol = XStringToKeysym(keyName);
    if (!window || symbol == NoSymbol)
        return false;
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, symbol);
    // The Shift state is stated per event and not tracked here; callers also send Shift_L itself,
    // as saveLayoutPreset does.
    event.xkey.state = shift ? ShiftMask : 0;
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    XSync(display, False);
    return true;
}

bool clickInWindowOfProcess(int pid, int x, int y)
{
    Display_ connection;
    Display* display = connection.display;
    Window window = findWindow(display, pid);
    if (!window)
        return false;
    // Raised and focused before the pointer moves, so the events that follow land on this window.
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (bool press : {true, false}) {
        XEvent event{};
        event.xbutton.type = press ? ButtonPress : ButtonRelease;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.same_screen = True;
        event.xbutton.button = Button1;
        // The release carries Button1Mask because the state field describes the buttons just
        // before the event, when button 1 was still down.
        event.xbutton.state = press ? 0 : Button1Mask;
        XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
        XSync(display, False);
        // The pause gives the program time to handle the press before the release arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return true;
}

bool wheelInWindowOfProcess(int pid, int x, int y, int steps)
{
    Display_ connection;
    Display* display = connection.display;
    Window window = findWindow(display, pid);
    if (!window)
        return false;
    XRaiseWindow(display, window);
    XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // X reports a wheel step as a press and release of button 4 (up) or 5 (down).
    const unsigned int button = steps > 0 ? Button5 : Button4;
    // Zero steps sends nothing but still moves the pointer and answers true.
    for (int i = 0; i < (steps > 0 ? steps : -steps); ++i) {
        for (bool press : {true, false}) {
            XEvent event{};
            event.xbutton.type = press ? ButtonPress : ButtonRelease;
            event.xbutton.display = display;
            event.xbutton.window = window;
            event.xbutton.root = DefaultRootWindow(display);
            event.xbutton.time = CurrentTime;
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.same_screen = True;
            event.xbutton.button = button;
            XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool windowImageOfProcess(int pid, std::vector<uint32_t>* pixels, int* width, int* height)
{
    Display_ connection;
    Display* display = connection.display;
    Window window = findWindow(display, pid);
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(display, window, &attributes))
        return false;
    // Without a compositor the server keeps no hidden pixels: what another
    // program's window covers reads as that window until this one is on top
    // and has drawn again, so the caller may need to ask more than once.
    XRaiseWindow(display, window);
    XSync(display, False);
    // A failure reads as null, which answers false and leaves the outputs untouched.
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    *width = attributes.width;
    *height = attributes.height;
    pixels->resize(size_t(*width) * size_t(*height));
    for (int y = 0; y < *height; ++y) {
        for (int x = 0; x < *width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            // Each channel is masked and then shifted down by the position of the mask's lowest
            // set bit: with a red mask of 0xFF0000 the shift is 16, so the pixel 0x123456 gives
            // red 0x12.
            uint32_t r = uint32_t((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            uint32_t g = uint32_t((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            uint32_t b = uint32_t((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            (*pixels)[size_t(y) * size_t(*width) + size_t(x)] = r | g << 8 | b << 16 | 0xFF000000u;
        }
    }
    XDestroyImage(image);
    return true;
}

// Held through a pointer, so the header needs no X types; damage 0 means nothing is watched yet.
struct WindowFrames::State {
    Display_ connection;
    Damage damage = 0;
    int eventBase = 0;
    int frames = 0;
};

WindowFrames::WindowFrames() : m_state(new State) {}

WindowFrames::~WindowFrames()
{
    // The Damage object goes first; the connection in State closes when State is deleted.
    if (m_state->damage)
        XDamageDestroy(m_state->connection.display, m_state->damage);
    delete m_state;
}

bool WindowFrames::watch(int pid)
{
    Display* display = m_state->connection.display;
    int errorBase = 0;
    // After a successful watch, a second call answers true without new Damage; no display or no
    // Damage extension answers false. The query also fills in eventBase, which presented uses.
    if (m_state->damage || !display || !XDamageQueryExtension(display, &m_state->eventBase, &errorBase))
        return m_state->damage != 0;
    Window window = findWindow(display, pid);
    if (!window)
        return false;
    // ReportNonEmpty sends one notify when the damaged region turns non-empty and no more until it
    // is emptied again.
    m_state->damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XSync(display, False);
    return m_state->damage != 0;
}

int WindowFrames::presented()
{
    Display* display = m_state->connection.display;
    if (!m_state->damage)
        return m_state->frames;
    // Makes the server's pending events arrive before the queue is read.
    XSync(display, False);
    bool damaged = false;
    // Drains every queued event; any number of DamageNotify events in one call count as a single
    // frame.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        damaged = damaged || event.type == m_state->eventBase + XDamageNotify;
    }
    // Cleared, so the next swap reports again.
    if (damaged) {
        // None for both repair and parts empties the whole damaged region.
        XDamageSubtract(display, m_state->damage, None, None);
        XSync(display, False);
        ++m_state->frames;
    }
    return m_state->frames;
}

