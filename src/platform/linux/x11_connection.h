#pragma once
// A private Xlib connection whose errors are recorded instead of ending the process.
// Include after other project headers: Xlib defines macros such as Status, Bool and None.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/error.h"

#include <X11/Xlib.h>

namespace brindle::platform::x11 {

struct XError {
    int code = 0;
    int request = 0;
    int minor = 0;
};

// Xlib's default handlers call exit(); the ones installed here record the error on the
// connection it belongs to, so a failed request becomes an error value and a lost server a
// dead connection. Connections opened elsewhere keep the handlers they had before.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const char* name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return dpy_; }
    int screen() const { return DefaultScreen(dpy_); }
    Window root() const { return RootWindow(dpy_, screen()); }
    // True once the connection to the server is lost; every later request is pointless.
    bool lost() const;
    // The first error since the last call, cleared. Call XSync first to collect them all.
    std::optional<XError> takeError();
    // "BadMatch (invalid parameter attributes)" and the like.
    std::string describe(const XError& error) const;
    // The root window's size in pixels, asked of the server; {0, 0} when that fails.
    std::pair<int, int> rootSize();

    // For the handlers.
    void record(const XErrorEvent& event);
    void markLost();

private:
    explicit Connection(Display* dpy) : dpy_(dpy) {}
    Display* dpy_;
    mutable std::mutex mu_;
    std::optional<XError> error_;
    bool lost_ = false;
};

}  // namespace brindle::platform::x11
