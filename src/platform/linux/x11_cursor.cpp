#include "platform/linux/x11_cursor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/x11_connection.h"

#include <X11/extensions/Xfixes.h>

namespace brindle::platform {

namespace {

bool hasXFixes2(Display* dpy, int* eventBase) {
    int errorBase = 0, major = 2, minor = 0;
    return XFixesQueryExtension(dpy, eventBase, &errorBase) && XFixesQueryVersion(dpy, &major, &minor) && major >= 2;
}

}  // namespace

struct X11CursorSource::State {
    // Requests from the callers' threads, one at a time.
    std::mutex queryMu;
    std::unique_ptr<x11::Connection> query;
    std::shared_ptr<const stream::CursorImage> current;  // under queryMu
    std::uint64_t fetched = 0;  // the change count `current` was read at; under queryMu

    // The change reports, read by `thread`.
    std::unique_ptr<x11::Connection> watch;
    int eventBase = 0;
    int stopFd = -1;
    std::atomic<std::uint64_t> changes{1};  // nothing is known before the first look
    std::mutex wakeMu;
    std::function<void()> wake;
    std::thread thread;

    ~State() {
        if (thread.joinable()) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stopFd, &one, sizeof one);
            thread.join();
        }
        if (stopFd >= 0) ::close(stopFd);
    }

    void run() {
        Display* dpy = watch->display();
        const int fd = ConnectionNumber(dpy);
        for (;;) {
            bool changed = false;
            while (!watch->lost() && XPending(dpy) > 0) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                changed |= ev.type == eventBase + XFixesCursorNotify;
            }
            if (changed) {
                changes.fetch_add(1);
                std::lock_guard lk(wakeMu);
                if (wake) wake();
            }
            if (watch->lost()) return;
            pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            // As the damage watch: a server gone is for the callers' connection to find.
            if (fds[0].revents & (POLLHUP | POLLERR | POLLRDHUP)) return;
        }
    }
};

Result<std::unique_ptr<X11CursorSource>> X11CursorSource::open(const char* display) {
    auto query = x11::Connection::open(display);
    if (!query) return fail(query.error());
    auto watch = x11::Connection::open(display);
    if (!watch) return fail(watch.error());
    auto s = std::make_unique<State>();
    int unused = 0;
    if (!hasXFixes2((*query)->display(), &unused) || !hasXFixes2((*watch)->display(), &s->eventBase))
        return fail("the X display has no XFIXES 2 for the pointer's shape");
    s->query = std::move(*query);
    s->watch = std::move(*watch);
    Display* dpy = s->watch->display();
    XFixesSelectCursorInput(dpy, s->watch->root(), XFixesDisplayCursorNotifyMask);
    XSync(dpy, False);
    s->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->watch->takeError() || s->watch->lost() || s->stopFd < 0)
        return fail("cannot follow the X pointer's shape");
    std::unique_ptr<X11CursorSource> source(new X11CursorSource());
    source->s_ = std::move(s);
    source->s_->thread = std::thread([p = source->s_.get()] { p->run(); });
    return source;
}

// The state stops and joins the watch before its connections close.
X11CursorSource::~X11CursorSource() = default;

std::shared_ptr<const stream::CursorImage> X11CursorSource::shape() {
    std::lock_guard lk(s_->queryMu);
    const std::uint64_t changes = s_->changes.load();
    if (changes == s_->fetched || s_->query->lost()) return s_->current;
    Display* dpy = s_->query->display();
    XFixesCursorImage* ci = XFixesGetCursorImage(dpy);
    if (!ci) return s_->current;
    s_->fetched = changes;
    stream::CursorImage image;
    image.width = ci->width;
    image.height = ci->height;
    image.hotX = ci->xhot;
    image.hotY = ci->yhot;
    // One premultiplied ARGB value per `unsigned long`, which is 64 bits wide on 64-bit systems.
    image.argb.resize(std::size_t(ci->width) * ci->height);
    for (std::size_t i = 0; i < image.argb.size(); ++i) image.argb[i] = static_cast<std::uint32_t>(ci->pixels[i]);
    XFree(ci);
    if (!s_->current || !(*s_->current == image)) s_->current = stream::boundedCursor(std::move(image));
    return s_->current;
}

std::optional<std::pair<std::int64_t, std::int64_t>> X11CursorSource::position() {
    std::lock_guard lk(s_->queryMu);
    if (s_->query->lost()) return std::nullopt;
    Display* dpy = s_->query->display();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // False: the pointer is on another screen of the display.
    if (!XQueryPointer(dpy, s_->query->root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{rootX, rootY};
}

void X11CursorSource::setChangeListener(std::function<void()> wake) {
    std::lock_guard lk(s_->wakeMu);
    s_->wake = std::move(wake);
}

}  // namespace brindle::platform
