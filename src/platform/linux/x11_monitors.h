#pragma once
// The X desktop's monitors (RandR 1.5) kept up to date on a connection and thread of their
// own, so that the capture side reads them without a round trip and a change wakes a listener.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/rect.h"
#include "core/stream/monitors.h"
#include "platform/linux/x11_event_thread.h"

#include <X11/Xlib.h>

namespace brindle::platform {

namespace x11 {
class Connection;
}  // namespace x11

// The RandR 1.5 monitors of `root`; empty where the server has no RandR 1.5 or reports none.
std::vector<stream::Monitor> readMonitors(Display* dpy, Window root);

class MonitorWatch {
public:
    // Null when `display` cannot be opened. Without RandR it still follows the root's size.
    static std::unique_ptr<MonitorWatch> start(const char* display);
    ~MonitorWatch();

    std::vector<stream::Monitor> monitors();
    // The root window; empty once the server is gone.
    Rect desktop();
    // Counts the changes seen, so that a reader can tell its copy is stale without a copy.
    std::uint64_t version() const { return version_.load(); }
    // Called from the watch's thread after every change it saw.
    void setListener(std::function<void()> wake);
    // A list read elsewhere (on another connection) replaces the one kept when it differs:
    // monitors a client defines (`xrandr --setmonitor`) change without any event.
    void offer(std::vector<stream::Monitor> monitors);

private:
    MonitorWatch() = default;
    void refresh();
    void drain();
    void forget();

    std::unique_ptr<x11::Connection> conn_;
    int randrEvent_ = -1;  // the RandR event base; -1 without RandR 1.5
    std::mutex mu_;
    std::vector<stream::Monitor> monitors_;
    Rect desktop_{};
    std::atomic<std::uint64_t> version_{0};
    std::function<void()> wake_;
    x11::EventThread thread_;
};

}  // namespace brindle::platform
