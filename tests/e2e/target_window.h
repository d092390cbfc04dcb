#pragma once
// A window over the whole screen of an X display with a known picture (four coloured
// quarters), focused, recording the events it receives.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/base/signal.h"

// Include this last: Xlib's macros (Status, None, Bool) would clash with our names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace brindle::testing {

using namespace std::chrono_literals;

// The next event of `type` (or of `orType`) on `dpy` within the timeout.
inline std::optional<XEvent> nextEvent(Display* dpy, int type, std::chrono::milliseconds timeout, int orType = -1) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == type || e.type == orType) return e;
        }
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    }
    return std::nullopt;
}

class TargetWindow {
public:
    // `name` nullptr: $DISPLAY.
    bool open(const char* name = nullptr) {
        dpy = XOpenDisplay(name);
        if (!dpy) return false;
        int s = DefaultScreen(dpy);
        width = DisplayWidth(dpy, s);
        height = DisplayHeight(dpy, s);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;  // no window manager moves it
        attrs.background_pixel = 0x000000;
        win = XCreateWindow(dpy, RootWindow(dpy, s), 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attrs);
        XSelectInput(dpy, win, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | ExposureMask);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        // Four coloured quarters.
        const unsigned long colours[4] = {0xC03020, 0x20A040, 0x3040D0, 0xE0E0E0};
        for (int q = 0; q < 4; ++q) {
            XSetForeground(dpy, gc, colours[q]);
            XFillRectangle(dpy, win, gc, (q % 2) * width / 2, (q / 2) * height / 2, width / 2, height / 2);
        }
        XFreeGC(dpy, gc);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        XSync(dpy, False);
        return true;
    }
    ~TargetWindow() {
        if (dpy) XCloseDisplay(dpy);
    }
    // The next event of `type` (or of `orType`) within the timeout.
    std::optional<XEvent> next(int type, std::chrono::milliseconds timeout = 10s, int orType = -1) {
        return nextEvent(dpy, type, timeout, orType);
    }
    Display* dpy = nullptr;
    Window win = 0;
    int width = 0, height = 0;
};

}  // namespace brindle::testing
