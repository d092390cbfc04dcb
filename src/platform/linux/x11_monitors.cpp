/*
 * Reads the RandR monitor list and keeps a cached copy of it, with the root's size, behind one
 * mutex. Starting the watch selects events, fills the cache, then starts the thread; from there a
 * layout event leads through drain to refresh and on to the listener. Each stored change raises
 * the version, so readers can compare numbers before copying the list.
 */
#include "platform/linux/x11_monitors.h"

#include "platform/linux/x11_connection.h"

#include <X11/extensions/Xrandr.h>

namespace brindle::platform {

std::vector<stream::Monitor> readMonitors(Display* dpy, Window root) {
    std::vector<stream::Monitor> out;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Monitor lists need RandR 1.5: a server answering 1.4 gives an empty list, 1.5 or 2.0 goes
    // on.
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase) || !XRRQueryVersion(dpy, &major, &minor) ||
        (major == 1 && minor < 5) || major < 1)
        return out;
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n);
    if (info == nullptr) return out;
    for (int i = 0; i < n; ++i) {
        stream::Monitor m;
        if (char* name = XGetAtomName(dpy, info[i].name)) {
            m.name = name;
            XFree(name);
        }
        m.area = sizedRect(info[i].x, info[i].y, info[i].width, info[i].height);
        m.primary = info[i].primary != 0;
        out.push_back(std::move(m));
    }
    XRRFreeMonitors(info);
    return out;
}

std::unique_ptr<MonitorWatch> MonitorWatch::start(const char* display) {
    auto conn = x11::Connection::open(display);
    if (!conn) return nullptr;
    std::unique_ptr<MonitorWatch> w(new MonitorWatch());
    w->conn_ = std::move(*conn);
    Display* dpy = w->conn_->display();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || minor >= 5)) {
        w->randrEvent_ = eventBase;
        XRRSelectInput(dpy, w->conn_->root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // Without RandR a resized root still shows.
    XSelectInput(dpy, w->conn_->root(), StructureNotifyMask);
    // Events are selected before this first read, so a change made during it is still reported and
    // drained later.
    w->refresh();
    if (w->conn_->lost()) return nullptr;
    if (!w->thread_.start(*w->conn_, [p = w.get()] { p->drain(); }, [p = w.get()] { p->forget(); })) return nullptr;
    return w;
}

MonitorWatch::~MonitorWatch() { thread_.stop(); }

std::vector<stream::Monitor> MonitorWatch::monitors() {
    std::lock_guard lk(mu_);
    return monitors_;
}

Rect MonitorWatch::desktop() {
    std::lock_guard lk(mu_);
    return desktop_;
}

void MonitorWatch::setListener(std::function<void()> wake) {
    std::lock_guard lk(mu_);
    wake_ = std::move(wake);
}

void MonitorWatch::offer(std::vector<stream::Monitor> monitors) {
    if (randrEvent_ < 0) return;
    std::lock_guard lk(mu_);
    // An empty desktop means the display was lost or has no size, so a late list must not refill
    // the cache.
    if (monitors == monitors_ || isEmpty(desktop_)) return;
    monitors_ = std::move(monitors);
    ++version_;
}

void MonitorWatch::refresh() {
    Display* dpy = conn_->display();
    auto [w, h] = conn_->rootSize();
    auto list = randrEvent_ >= 0 ? readMonitors(dpy, conn_->root()) : std::vector<stream::Monitor>{};
    conn_->takeError();
    // Must come before the lock: forget takes the same non-recursive mutex.
    if (conn_->lost()) return forget();
    std::lock_guard lk(mu_);
    desktop_ = w > 0 && h > 0 ? sizedRect(0, 0, w, h) : Rect{};
    monitors_ = std::move(list);
    ++version_;
}

void MonitorWatch::drain() {
    Display* dpy = conn_->display();
    bool changed = false;
    while (!conn_->lost() && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (randrEvent_ >= 0 && (ev.type == randrEvent_ + RRScreenChangeNotify || ev.type == randrEvent_ + RRNotify)) {
            // Updates Xlib's own cached screen size, which it does not do by itself for RandR
            // events.
            XRRUpdateConfiguration(&ev);
            changed = true;
        }
        changed |= ev.type == ConfigureNotify;
    }
    // However many events were queued, they cost one refresh and one wake.
    if (!changed) return;
    refresh();
    std::lock_guard lk(mu_);
    // Runs with the mutex held, so the listener must not call monitors, desktop, offer or
    // setListener on this watch; that would deadlock.
    if (wake_) wake_();
}

// The cached layout is forgotten so that nobody reads a display that is no more.
void MonitorWatch::forget() {
    std::lock_guard lk(mu_);
    monitors_.clear();
    desktop_ = {};
    ++version_;
}

}  // namespace brindle::platform
