// Says whether another client holds the keyboard of the X display in $DISPLAY: tries to grab it
// and lets go at once. Prints "grabbed" (AlreadyGrabbed) or "free"; exits 2 without a display.
#include <X11/Xlib.h>

#include <cstdio>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xgrabprobe: cannot open the display\n");
        return 2;
    }
    const int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    std::puts(status == AlreadyGrabbed ? "grabbed" : status == GrabSuccess ? "free" : "unknown");
    return 0;
}
