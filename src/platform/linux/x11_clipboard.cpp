#include "platform/linux/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

namespace brindle::platform::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Above this an item is served in INCR pieces of kServePiece; a reader waits at most kQuiet
// between pieces, and so does a paste we serve.
constexpr std::size_t kIncrAbove = 256 * 1024;
constexpr std::size_t kServePiece = 64 * 1024;
constexpr auto kQuiet = std::chrono::seconds(10);

// UTF-8 to Latin-1 for the old STRING target; what Latin-1 lacks becomes '?'.
Bytes latin1(const Bytes& utf8) {
    Bytes out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::uint8_t c = utf8[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
            out.push_back(cp < 0x100 ? static_cast<std::uint8_t>(cp) : '?');
            i += 2;
        } else {
            out.push_back('?');
            i += (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        }
    }
    return out;
}

class X11Clipboard final : public clipboard::Clipboard {
public:
    static Result<std::unique_ptr<clipboard::Clipboard>> open(const char* display) {
        auto conn = Connection::open(display);
        if (!conn) return fail(conn.error());
        Display* dpy = (*conn)->display();
        int eventBase = 0, errorBase = 0;
        if (!XFixesQueryExtension(dpy, &eventBase, &errorBase))
            return fail("the X server has no XFixes extension to watch the clipboard");
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) return fail("cannot watch the clipboard: no event descriptor");
        return std::unique_ptr<clipboard::Clipboard>(new X11Clipboard(std::move(*conn), eventBase, wake));
    }

    ~X11Clipboard() override {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        poke();
        thread_.join();
        ::close(wake_);
    }

    void watch(std::function<void(clipboard::Item)> onChange) override {
        std::lock_guard lk(callMu_);
        watcher_ = std::move(onChange);
    }

    void own(clipboard::Item item) override {
        {
            std::lock_guard lk(mu_);
            toOwn_ = std::make_shared<const clipboard::Item>(std::move(item));
        }
        poke();
    }

private:
    struct Read {
        bool targets = true;  // asking for TARGETS, else for the data
        bool incr = false;
        Atom target = None;
        Time time = CurrentTime;
        Bytes data;
        SteadyClock::time_point lastProgress;
    };
    struct Transfer {  // an INCR paste we serve
        Window requestor;
        Atom property, type;
        std::shared_ptr<const clipboard::Item> item;
        Bytes converted;  // the STRING form, when that was asked for
        std::size_t offset = 0;
        SteadyClock::time_point lastProgress;
        const Bytes& bytes() const { return converted.empty() ? item->data : converted; }
    };

    X11Clipboard(std::unique_ptr<Connection> conn, int eventBase, int wake)
        : conn_(std::move(conn)), dpy_(conn_->display()), fixesBase_(eventBase), wake_(wake) {
        auto atom = [&](const char* name) { return XInternAtom(dpy_, name, False); };
        clipboardAtom_ = atom("CLIPBOARD");
        targetsAtom_ = atom("TARGETS");
        utf8Atom_ = atom("UTF8_STRING");
        textAtom_ = atom("TEXT");
        pngAtom_ = atom("image/png");
        incrAtom_ = atom("INCR");
        propAtom_ = atom("BRINDLE_CLIPBOARD");
        window_ = XCreateSimpleWindow(dpy_, conn_->root(), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy_, window_, PropertyChangeMask);
        XFixesSelectSelectionInput(dpy_, window_, clipboardAtom_, XFixesSetSelectionOwnerNotifyMask);
        XFlush(dpy_);
        thread_ = std::thread([this] { run(); });
    }

    void poke() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void run() {
        const int fd = ConnectionNumber(dpy_);
        for (;;) {
            std::shared_ptr<const clipboard::Item> toOwn;
            {
                std::lock_guard lk(mu_);
                if (stopping_) return;
                toOwn = std::exchange(toOwn_, nullptr);
            }
            if (toOwn) takeOwnership(std::move(toOwn));
            while (!conn_->lost() && XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                handle(ev);
            }
            if (conn_->lost()) return;
            dropStale();
            // XPending flushed what the handlers wrote. A call may still have queued an event
            // after the loop looked: never wait on the socket with one in hand.
            if (XEventsQueued(dpy_, QueuedAlready) > 0) continue;
            pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_, POLLIN, 0}};
            const bool waiting = reading_ || !transfers_.empty();
            // A read or paste in progress is given up after kQuiet without a piece.
            if (::poll(fds, 2, waiting ? 1000 : -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) {
                std::uint64_t n;
                [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);
            }
            // The server went away: leave the connection as x11_screen does, unused from now on.
            if (fds[0].revents & (POLLHUP | POLLERR | POLLRDHUP)) {
                conn_->markLost();
                return;
            }
        }
    }

    void dropStale() {
        const auto now = SteadyClock::now();
        if (reading_ && now - reading_->lastProgress > kQuiet) reading_.reset();
        transfers_.remove_if([&](const Transfer& t) { return now - t.lastProgress > kQuiet; });
    }

    void takeOwnership(std::shared_ptr<const clipboard::Item> item) {
        owned_ = std::move(item);
        XSetSelectionOwner(dpy_, clipboardAtom_, window_, CurrentTime);
        if (XGetSelectionOwner(dpy_, clipboardAtom_) != window_) owned_.reset();
    }

    void handle(const XEvent& ev) {
        if (ev.type == fixesBase_ + XFixesSelectionNotify) {
            const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
            // Our own ownership is what the peer gave us: never read back.
            if (n.selection != clipboardAtom_ || n.owner == window_ || n.owner == None) return;
            {
                // Nobody to tell: the copy is not read at all.
                std::lock_guard lk(callMu_);
                if (!watcher_) return;
            }
            reading_ = Read{};
            reading_->time = n.selection_timestamp;
            reading_->lastProgress = SteadyClock::now();
            XConvertSelection(dpy_, clipboardAtom_, targetsAtom_, propAtom_, window_, n.selection_timestamp);
            return;
        }
        switch (ev.type) {
        case SelectionNotify:
            if (ev.xselection.requestor == window_) onSelectionNotify(ev.xselection);
            return;
        case PropertyNotify:
            onPropertyNotify(ev.xproperty);
            return;
        case SelectionRequest:
            onSelectionRequest(ev.xselectionrequest);
            return;
        case SelectionClear:
            if (ev.xselectionclear.selection == clipboardAtom_) owned_.reset();
            return;
        default:
            return;
        }
    }

    // The whole property, deleted as read (which asks an INCR owner for the next piece).
    std::optional<std::pair<Atom, Bytes>> takeProperty(Window w, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success)
            return std::nullopt;
        Bytes bytes;
        if (data != nullptr) {
            // Format 32 items are longs in Xlib's memory, whatever their size on the wire.
            const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
            bytes.assign(data, data + count * unit);
            XFree(data);
        }
        return std::pair{type, std::move(bytes)};
    }

    void onSelectionNotify(const XSelectionEvent& n) {
        if (!reading_ || n.selection != clipboardAtom_) return;
        if (n.property == None) {  // the owner could not convert
            reading_.reset();
            return;
        }
        auto prop = takeProperty(window_, n.property);
        if (!prop) {
            reading_.reset();
            return;
        }
        reading_->lastProgress = SteadyClock::now();
        if (reading_->targets) {
            const auto* atoms = reinterpret_cast<const long*>(prop->second.data());
            const std::size_t count = prop->second.size() / sizeof(long);
            bool utf8 = false, png = false;
            for (std::size_t i = 0; i < count; ++i) {
                utf8 |= static_cast<Atom>(atoms[i]) == utf8Atom_;
                png |= static_cast<Atom>(atoms[i]) == pngAtom_;
            }
            if (!utf8 && !png) {
                reading_.reset();
                return;
            }
            reading_->targets = false;
            reading_->target = utf8 ? utf8Atom_ : pngAtom_;
            XConvertSelection(dpy_, clipboardAtom_, reading_->target, propAtom_, window_, reading_->time);
            return;
        }
        if (prop->first == incrAtom_) {
            reading_->incr = true;  // the pieces follow as new values of the property
            return;
        }
        reading_->data = std::move(prop->second);
        finishRead();
    }

    void onPropertyNotify(const XPropertyEvent& p) {
        if (p.window == window_) {
            if (!reading_ || !reading_->incr || p.atom != propAtom_ || p.state != PropertyNewValue) return;
            auto prop = takeProperty(window_, propAtom_);
            if (!prop) {
                reading_.reset();
                return;
            }
            reading_->lastProgress = SteadyClock::now();
            if (prop->second.empty()) return finishRead();
            if (reading_->data.size() + prop->second.size() > kMaxClipboardRead) {
                reading_.reset();  // too big to share; the rest of its pieces are left unread
                return;
            }
            reading_->data.insert(reading_->data.end(), prop->second.begin(), prop->second.end());
            return;
        }
        if (p.state != PropertyDelete) return;
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != p.window || it->property != p.atom) continue;
            // The requestor took the last piece: the next one, or the empty one that ends it.
            const Bytes& bytes = it->bytes();
            const std::size_t n = std::min(kServePiece, bytes.size() - it->offset);
            XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                            bytes.data() + it->offset, static_cast<int>(n));
            it->offset += n;
            it->lastProgress = SteadyClock::now();
            if (n == 0) {
                XSelectInput(dpy_, it->requestor, NoEventMask);
                transfers_.erase(it);
            }
            return;
        }
    }

    void finishRead() {
        Read done = std::move(*reading_);
        reading_.reset();
        if (done.data.empty()) return;
        clipboard::Item item{std::string(done.target == pngAtom_ ? clipboard::kPngFormat : clipboard::kTextFormat),
                             std::move(done.data)};
        std::lock_guard lk(callMu_);
        if (watcher_) watcher_(std::move(item));
    }

    void onSelectionRequest(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = r.display;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        // An obsolete client names no property: the target's name is used.
        const Atom property = r.property == None ? r.target : r.property;
        if (r.selection == clipboardAtom_ && owned_ && answer(r.requestor, r.target, property)) reply.property = property;
        XSendEvent(dpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    bool answer(Window requestor, Atom target, Atom property) {
        const bool png = owned_->format == clipboard::kPngFormat;
        if (target == targetsAtom_) {
            std::vector<long> targets{static_cast<long>(targetsAtom_)};
            if (png) {
                targets.push_back(static_cast<long>(pngAtom_));
            } else {
                for (Atom a : {utf8Atom_, static_cast<Atom>(XA_STRING), textAtom_}) targets.push_back(static_cast<long>(a));
            }
            XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
            return true;
        }
        Transfer t{requestor, property, target, owned_, {}, 0, SteadyClock::now()};
        if (png) {
            if (target != pngAtom_) return false;
        } else if (target == XA_STRING) {
            t.converted = latin1(owned_->data);
        } else if (target == utf8Atom_ || target == textAtom_) {
            t.type = utf8Atom_;  // TEXT is answered in the encoding we have
        } else {
            return false;
        }
        const Bytes& bytes = t.bytes();
        if (bytes.size() <= kIncrAbove) {
            XChangeProperty(dpy_, requestor, property, t.type, 8, PropModeReplace, bytes.data(),
                            static_cast<int>(bytes.size()));
            return true;
        }
        // Large: announce the size, then a piece each time the requestor deletes the property.
        XSelectInput(dpy_, requestor, PropertyChangeMask);
        const long size = static_cast<long>(bytes.size());
        XChangeProperty(dpy_, requestor, property, incrAtom_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back(std::move(t));
        return true;
    }

    const std::unique_ptr<Connection> conn_;
    Display* const dpy_;
    const int fixesBase_;
    const int wake_;
    Atom clipboardAtom_, targetsAtom_, utf8Atom_, textAtom_, pngAtom_, incrAtom_, propAtom_;
    Window window_;

    std::mutex mu_;
    bool stopping_ = false;                              // under mu_
    std::shared_ptr<const clipboard::Item> toOwn_;       // under mu_
    std::mutex callMu_;                                  // held while the watcher runs
    std::function<void(clipboard::Item)> watcher_;      // under callMu_

    // The thread's own.
    std::shared_ptr<const clipboard::Item> owned_;
    std::optional<Read> reading_;
    std::list<Transfer> transfers_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<clipboard::Clipboard>> openClipboard(const char* display) { return X11Clipboard::open(display); }

}  // namespace brindle::platform::x11

namespace brindle::platform {

Result<std::unique_ptr<clipboard::Clipboard>> makeClipboard() { return x11::openClipboard(); }

}  // namespace brindle::platform
