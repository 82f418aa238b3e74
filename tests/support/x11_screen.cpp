/*
 * Wraps one Xlib connection, kept as an untyped pointer so the header needs no X headers. The
 * constructor retries the connection, since a display may briefly refuse clients. Windows are
 * found by a depth-first walk of the window tree that matches the window name and, optionally, the
 * _NET_WM_PID property, and waitForWindow polls that walk until a match is viewable. capture reads
 * the screen at the window's place and turns each pixel into 8-bit red, green and blue by the
 * image's channel masks. requestClose and cover stand in for a window manager's close button and
 * for a dialog placed over the window.
 */
#include "support/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// The position of a mask's lowest set bit and its width, to take one colour channel out of a pixel.
unsigned channel(unsigned long pixel, unsigned long mask) {
    // A zero mask would loop forever looking for a set bit, so such a channel reads as 0.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    // Scales the channel to 0..255; with a 5-bit mask 0xF800 the shift is 11 and max 31, so a raw
    // 16 gives 16 * 255 / 31 = 131.
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

X11Screen::X11Screen() {
    // An X server resets when its last client leaves and refuses connections for a moment.
    for (int attempt = 0; attempt < 50 && !display; ++attempt) {
        display = XOpenDisplay(nullptr);
        // Without DISPLAY the attempts run back to back; with it, up to 50 tries 100 ms apart,
        // about 5 seconds.
        if (!display && getenv("DISPLAY")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

X11Screen::~X11Screen() {
    if (display) XCloseDisplay(dpy(display));
}

long X11Screen::windowPid(unsigned long window) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = 0;
    // Asks for one 32-bit item; Xlib hands 32-bit property data back as longs, hence the unsigned
    // long read.
    if (XGetWindowProperty(dpy(display), window, XInternAtom(dpy(display), "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && items == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    // The buffer is freed whenever Xlib returned one, even when it held the wrong number of items.
    if (data) XFree(data);
    return pid;
}

unsigned long X11Screen::findWindow(unsigned long parent, const std::string& title, long pid) {
    char* name = nullptr;
    if (XFetchName(dpy(display), parent, &name) && name) {
        // A pid of 0 accepts any owner; a window without _NET_WM_PID reads as 0 and so never
        // matches a nonzero pid.
        const bool match = title == name && (pid == 0 || windowPid(parent) == pid);
        XFree(name);
        if (match) return parent;
    }
    Window root, up, *children = nullptr;
    unsigned count = 0;
    // A window that vanished between the name check and this query ends the search of that branch
    // with 0.
    if (!XQueryTree(dpy(display), parent, &root, &up, &children, &count)) return 0;
    unsigned long found = 0;
    // Stops at the first match, searching each child's whole subtree before the next sibling.
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(children[i], title, pid);
    if (children) XFree(children);
    return found;
}

unsigned long X11Screen::waitForWindow(const std::string& title, double timeoutSeconds, long pid) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        XWindowAttributes attributes;
        const unsigned long window = findWindow(DefaultRootWindow(dpy(display)), title, pid);
        // A window that exists but is not yet mapped is not returned; the loop tries again 100 ms
        // later.
        if (window && XGetWindowAttributes(dpy(display), window, &attributes) && attributes.map_state == IsViewable)
            return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

bool X11Screen::capture(unsigned long window, Screenshot& shot) {
    Display* d = dpy(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes)) return false;
    int x, y;
    Window child;
    const Window root = DefaultRootWindow(d);
    XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child);
    // Reads the root at the window's position, so anything stacked over the window, such as a
    // cover, appears in the shot.
    XImage* image = XGetImage(d, root, x, y, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    shot.width = attributes.width;
    shot.height = attributes.height;
    // Three bytes per pixel, row-major from the top row, the layout Screenshot::at indexes.
    shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
    for (int j = 0; j < shot.height; ++j) {
        for (int i = 0; i < shot.width; ++i) {
            const unsigned long pixel = XGetPixel(image, i, j);
            unsigned char* out = &shot.rgb[(static_cast<size_t>(j) * shot.width + i) * 3];
            out[0] = static_cast<unsigned char>(channel(pixel, image->red_mask));
            out[1] = static_cast<unsigned char>(channel(pixel, image->green_mask));
            out[2] = static_cast<unsigned char>(channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return true;
}

void X11Screen::requestClose(unsigned long window) {
    Display* d = dpy(display);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // No event mask: the message goes to the client that selected events on the window, the viewer
    // itself.
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
}

unsigned long X11Screen::cover(unsigned long window, int x, int y, int width, int height) {
    Display* d = dpy(display);
    const Window root = DefaultRootWindow(d);
    int rootX, rootY;
    Window child;
    // Fails when the two windows are on different screens; then no cover is made.
    if (!XTranslateCoordinates(d, window, root, x, y, &rootX, &rootY, &child)) return 0;
    XSetWindowAttributes attributes = {};
    // Placed where asked without a window manager's say, as the toolkit places its dialogs over their parent.
    attributes.override_redirect = True;
    const Window cover = XCreateWindow(d, root, rootX, rootY, width, height, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(d, cover);
    // Syncs so that the map state read next reflects the map request.
    XSync(d, False);
    XWindowAttributes state;
    if (!XGetWindowAttributes(d, cover, &state) || state.map_state != IsViewable) {
        closeCover(cover);
        return 0;
    }
    // Puts the pointer at the cover's middle, e.g. (100, 50) for a 200 x 100 cover.
    XWarpPointer(d, None, cover, 0, 0, 0, 0, width / 2, height / 2);
    XSync(d, False);
    return cover;
}

void X11Screen::closeCover(unsigned long cover) {
    XDestroyWindow(dpy(display), cover);
    // Syncs so the cover is gone before the test's next step reads the screen.
    XSync(dpy(display), False);
}
