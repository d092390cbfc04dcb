// Waits until the CLIPBOARD selection of the X display in $DISPLAY gets a new owner, for the
// desktop clipboard test: prints "watching" once it listens (so the copy can start), then exits
// 0 on the change, 1 when SECONDS passed first, 2 without a display or XFixes.
//   xclipwait SECONDS
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    Display* dpy = XOpenDisplay(nullptr);
    int base = 0, errors = 0;
    if (!dpy || !XFixesQueryExtension(dpy, &base, &errors)) return 2;
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), clipboard, XFixesSetSelectionOwnerNotifyMask);
    XSync(dpy, False);
    std::puts("watching");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == base + XFixesSelectionNotify) return 0;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 1;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
    }
}
