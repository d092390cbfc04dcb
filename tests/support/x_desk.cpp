/*
 * Changes an X display for tests: setMonitors replaces its RandR monitors over a short-lived
 * connection of its own, and coverScreen lays a window over the default screen on the caller's
 * connection. X reports a refused request only later, through an error handler, so setMonitors
 * notes refusals in a flag and syncs before reading it.
 */
#include "support/x_desk.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace brindle::testing {
namespace {

bool gRefused = false;
int noteRefusal(Display*, XErrorEvent*) {
    gRefused = true;
    return 0;
}

}  // namespace

using namespace std::chrono_literals;

bool setMonitors(const std::string& display, const std::vector<MonitorSpec>& monitors) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    const Window root = DefaultRootWindow(dpy);
    // The output's own monitor gives way to the first one set; a refusal must not end the test.
    gRefused = false;
    auto previous = XSetErrorHandler(noteRefusal);
    int major = 0, minor = 0;
    // Monitor objects came with RandR 1.5; on 1.4 nothing is deleted or set and the result is
    // false.
    bool ok = XRRQueryVersion(dpy, &major, &minor) && (major > 1 || minor >= 5);
    RROutput output = 0;
    if (ok) {
        if (XRRScreenResources* res = XRRGetScreenResources(dpy, root)) {
            if (res->noutput > 0) output = res->outputs[0];
            XRRFreeScreenResources(res);
        }
        // Earlier ones go first; the output's own monitor cannot be deleted, which is fine.
        int n = 0;
        if (XRRMonitorInfo* old = XRRGetMonitors(dpy, root, False, &n)) {
            for (int i = 0; i < n; ++i) XRRDeleteMonitor(dpy, root, old[i].name);
            XRRFreeMonitors(old);
        }
        // Brings in the errors of the deletions before the flag is cleared; otherwise an expected
        // one would count against the monitors set below.
        XSync(dpy, False);
        gRefused = false;
    }
    for (std::size_t i = 0; ok && i < monitors.size(); ++i) {
        const MonitorSpec& m = monitors[i];
        XRRMonitorInfo* info = XRRAllocateMonitor(dpy, i == 0 && output != 0 ? 1 : 0);
        info->name = XInternAtom(dpy, m.name.c_str(), False);
        info->primary = m.primary ? True : False;
        info->x = m.x;
        info->y = m.y;
        info->width = m.width;
        info->height = m.height;
        info->mwidth = m.width / 4;  // any plausible size in millimetres
        info->mheight = m.height / 4;
        if (info->noutput == 1) info->outputs[0] = output;
        XRRSetMonitor(dpy, root, info);
        XRRFreeMonitors(info);
    }
    // Must come before the old handler returns: Xlib's default one ends the process on a late
    // error.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return ok && !gRefused;
}

unsigned long coverScreen(Display* dpy, long eventMask) {
    XSetWindowAttributes attrs{};
    // Keeps a window manager from moving, resizing or framing the window.
    attrs.override_redirect = True;
    const int s = DefaultScreen(dpy);
    Window win = XCreateWindow(dpy, RootWindow(dpy, s), 0, 0, unsigned(DisplayWidth(dpy, s)),
                               unsigned(DisplayHeight(dpy, s)), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect, &attrs);
    // Selected before mapping, so that events the mapping causes are not missed.
    XSelectInput(dpy, win, eventMask);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    return win;
}

}  // namespace brindle::testing
