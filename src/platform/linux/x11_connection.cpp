#include "platform/linux/x11_connection.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace brindle::platform::x11 {
namespace {

std::mutex registryMu;
std::vector<Connection*> registry;  // guarded by registryMu
std::vector<Display*> abandoned;     // lost displays, never closed; guarded by registryMu
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOHandler = nullptr;

Connection* find(Display* dpy) {
    // Newest first: a closed connection's address may come back from the next XOpenDisplay.
    auto it = std::find_if(registry.rbegin(), registry.rend(), [dpy](Connection* c) { return c->display() == dpy; });
    return it == registry.rend() ? nullptr : *it;
}

int onError(Display* dpy, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lk(registryMu);
        if (Connection* c = find(dpy)) {
            c->record(*event);
            return 0;
        }
        // Copied under the lock but called after its release, so a foreign handler that leads back
        // into this code does not deadlock on registryMu.
        previous = previousErrorHandler;
    }
    return previous != nullptr ? previous(dpy, event) : 0;
}

int onIOError(Display* dpy) {
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lk(registryMu);
        if (Connection* c = find(dpy)) {
            c->markLost();
            return 0;  // then Xlib calls the per-connection exit handler below, which returns too
        }
        previous = previousIOHandler;
    }
    return previous != nullptr ? previous(dpy) : 0;
}

// Returning, where Xlib's default would call exit(), lets the process outlive a lost server.
void onIOErrorExit(Display*, void*) {}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to run before the first XOpenDisplay here, which is why open() installs the handlers
        // first.
        XInitThreads();  // the screen source and the injector run on different threads
        previousErrorHandler = XSetErrorHandler(onError);
        previousIOHandler = XSetIOErrorHandler(onIOError);
    });
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const char* name) {
    installHandlers();
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) {
        const char* shown = XDisplayName(name);
        return fail(std::string("cannot open X display \"") + (shown != nullptr ? shown : "") + "\"");
    }
    std::unique_ptr<Connection> c(new Connection(dpy));
    {
        std::lock_guard lk(registryMu);
        registry.push_back(c.get());
    }
    XSetIOErrorExitHandler(dpy, onIOErrorExit, nullptr);
    return c;
}

Connection::~Connection() {
    if (lost()) {
        // Xlib that met the lost server on one thread leaves the display locked to it, and
        // XCloseDisplay from any other thread then waits forever: only the socket is let go.
        // The dead Display stays reachable, so that leak checkers do not count it.
        ::close(ConnectionNumber(dpy_));
        std::lock_guard lk(registryMu);
        abandoned.push_back(dpy_);
        std::erase(registry, this);
        return;
    }
    XCloseDisplay(dpy_);  // still registered: closing syncs and may report late errors
    std::lock_guard lk(registryMu);
    std::erase(registry, this);
}

bool Connection::lost() const {
    std::lock_guard lk(mu_);
    return lost_;
}

std::optional<XError> Connection::takeError() {
    std::lock_guard lk(mu_);
    return std::exchange(error_, std::nullopt);
}

std::string Connection::describe(const XError& error) const {
    char text[256] = {};
    XGetErrorText(dpy_, error.code, text, sizeof text);
    return std::string(text) + " (request " + std::to_string(error.request) + "." + std::to_string(error.minor) + ")";
}

std::pair<int, int> Connection::rootSize() {
    Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // A failed request also leaves its error in error_ for the next takeError().
    if (lost() || !XGetGeometry(dpy_, root(), &rootReturn, &x, &y, &width, &height, &border, &depth)) return {0, 0};
    return {static_cast<int>(width), static_cast<int>(height)};
}

void Connection::record(const XErrorEvent& event) {
    std::lock_guard lk(mu_);
    // Later errors are dropped until takeError() empties the slot: BadWindow and then BadMatch
    // reports BadWindow.
    if (!error_) error_ = XError{event.error_code, event.request_code, event.minor_code};
}

void Connection::markLost() {
    std::lock_guard lk(mu_);
    lost_ = true;
}

}  // namespace brindle::platform::x11
