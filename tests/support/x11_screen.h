#pragma once

#include <string>
#include <vector>

// An RGB capture of a screen rectangle.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // row-major, top row first

    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A connection to the X display named by DISPLAY, for driving a program's window from a test.
class X11Screen {
public:
    X11Screen();
    ~X11Screen();
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    bool valid() const { return display != nullptr; }
    // A viewable window whose name is title and, when pid is not 0, that the process pid made (by the _NET_WM_PID
    // its toolkit sets), waiting up to timeoutSeconds; 0 when none appeared.
    unsigned long waitForWindow(const std::string& title, double timeoutSeconds, long pid = 0);
    // The part of the screen that the window covers.
    bool capture(unsigned long window, Screenshot& shot);
    // Asks the window to close, as a window manager's close button does.
    void requestClose(unsigned long window);
    // Opens a plain window over a rectangle of window (in its pixels) and moves the pointer into it, as a dialog
    // opened there and used with the mouse; 0 when it could not. closeCover closes it, leaving the pointer there.
    unsigned long cover(unsigned long window, int x, int y, int width, int height);
    void closeCover(unsigned long cover);

private:
    unsigned long findWindow(unsigned long parent, const std::string& title, long pid);
    long windowPid(unsigned long window);

    void* display = nullptr;
};
