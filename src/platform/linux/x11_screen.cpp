#include "platform/linux/x11_screen.h"

#include "core/stream/box_scale.h"

#include <libyuv/scale_argb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_event_thread.h"
#include "platform/linux/x11_monitors.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace brindle::platform {
namespace {

constexpr char kLost[] = "the connection to the X display was lost";

// Which byte of a 4-byte pixel a mask selects, or -1 unless it is exactly one whole byte.
int byteOf(unsigned long mask, bool msbFirst) {
    for (int shift = 0; shift < 32; shift += 8)
        if (mask == 0xFFul << shift) return msbFirst ? 3 - shift / 8 : shift / 8;
    return -1;
}

}  // namespace

std::optional<PixelLayout> pixelLayout(int bitsPerPixel, bool msbFirst, unsigned long redMask, unsigned long greenMask,
                                       unsigned long blueMask) {
    if (bitsPerPixel != 32) return std::nullopt;
    PixelLayout l{byteOf(redMask, msbFirst), byteOf(greenMask, msbFirst), byteOf(blueMask, msbFirst)};
    if (l.red < 0 || l.green < 0 || l.blue < 0 || l.red == l.green || l.red == l.blue || l.green == l.blue)
        return std::nullopt;
    return l;
}

void toRGBA(const ImageView& src, PixelLayout layout, RGBAImage& out) { toRGBAAt(src, layout, out, 0, 0); }

void toRGBAAt(const ImageView& src, PixelLayout layout, RGBAImage& out, int x0, int y0) {
    const bool common = layout == PixelLayout{2, 1, 0};
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* in = src.data + static_cast<std::size_t>(y) * src.stride;
        std::uint8_t* o = out.pixels.data() + static_cast<std::size_t>(y + y0) * out.stride + static_cast<std::size_t>(x0) * 4;
        if (common) {
            // B, G, R, X bytes to R, G, B, 255 as one little-endian word each.
            for (int x = 0; x < src.width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, in + 4 * x, 4);
                const std::uint32_t q = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
                std::memcpy(o + 4 * x, &q, 4);
            }
        } else {
            for (int x = 0; x < src.width; ++x) {
                o[4 * x] = in[4 * x + layout.red];
                o[4 * x + 1] = in[4 * x + layout.green];
                o[4 * x + 2] = in[4 * x + layout.blue];
                o[4 * x + 3] = 255;
            }
        }
    }
}

// Named rather than anonymous: the screen source holds one.
namespace damage {

// The server's damage reports on a connection of their own, read by a thread of their own,
// so that a change is seen while the capture connection is idle: a report marks the screen
// changed and wakes the listener. Reports come once per change from clean to damaged; the
// capture side makes it clean again by taking the damage.
class DamageWatch {
public:
    // Nothing where the server offers no DAMAGE or XFIXES.
    static std::unique_ptr<DamageWatch> start(const char* display) {
        auto conn = x11::Connection::open(display);
        if (!conn) return nullptr;
        Display* dpy = (*conn)->display();
        int eventBase = 0, errorBase = 0, major = 1, minor = 1;
        if (!XDamageQueryExtension(dpy, &eventBase, &errorBase) || !XDamageQueryVersion(dpy, &major, &minor) ||
            !XFixesQueryExtension(dpy, &errorBase, &errorBase))
            return nullptr;
        std::unique_ptr<DamageWatch> w(new DamageWatch());
        w->conn_ = std::move(*conn);
        w->eventBase_ = eventBase;
        w->damage_ = XDamageCreate(dpy, w->conn_->root(), XDamageReportNonEmpty);
        XSync(dpy, False);
        if (w->conn_->takeError() || w->conn_->lost()) return nullptr;
        if (!w->thread_.start(*w->conn_, [p = w.get()] { p->drain(); })) return nullptr;
        return w;
    }

    ~DamageWatch() {
        thread_.stop();
        if (conn_ && !conn_->lost() && damage_ != 0) {
            XDamageDestroy(conn_->display(), damage_);
            XSync(conn_->display(), False);
        }
    }

    Damage damage() const { return damage_; }
    // Whether a report came since the last call.
    bool takeNotified() { return notified_.exchange(false); }
    void setListener(std::function<void()> wake) {
        std::lock_guard lk(mu_);
        wake_ = std::move(wake);
    }

private:
    DamageWatch() = default;

    void drain() {
        Display* dpy = conn_->display();
        bool changed = false;
        while (!conn_->lost() && XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            changed |= ev.type == eventBase_ + XDamageNotify;
        }
        if (changed) {
            notified_ = true;
            std::lock_guard lk(mu_);
            if (wake_) wake_();
        }
    }

    std::unique_ptr<x11::Connection> conn_;
    Damage damage_ = 0;
    int eventBase_ = 0;
    std::atomic<bool> notified_{true};  // nothing is known before the first look
    std::mutex mu_;
    std::function<void()> wake_;
    x11::EventThread thread_;
};

}  // namespace damage

struct X11ScreenSource::State {
    std::unique_ptr<x11::Connection> conn;
    Display* dpy = nullptr;
    Window rootWindow = 0;
    Visual* visual = nullptr;
    int depth = 0;
    PixelLayout layout;
    int rootWidth = 0, rootHeight = 0;
    // What captures read, in root pixels: the requested area, else the primary monitor.
    std::optional<Rect> requested;
    Rect area{};
    int width = 0, height = 0;  // the area's size
    std::unique_ptr<MonitorWatch> monitors;  // null where it could not start: the whole root
    std::uint64_t monitorsSeen = ~std::uint64_t{0};
    Rect primary{};  // the primary monitor as of monitorsSeen; empty: none known

    bool shm = false;  // MIT-SHM in use; cleared for good once it fails
    XShmSegmentInfo segment{};
    XImage* shmImage = nullptr;
    XImage* plainImage = nullptr;  // the last GetImage reply, freed by the next one

    stream::BoxScaler scaler;
    std::vector<std::uint8_t> scaled;  // the shrunk X pixels

    std::unique_ptr<damage::DamageWatch> watch;  // null where the server reports no damage
    XserverRegion parts = 0;            // where the damage taken last was
    // The frame the last full-size capture went into, and the area it shows: only its
    // contents are known.
    const RGBAImage* lastFrame = nullptr;
    Rect lastArea{};
    const RGBAImage* seenFrame = nullptr;  // the frame of the last capture, full size or not

    // The display connection serves one call at a time; screenSize() never waits for it.
    std::mutex displayMu;
    std::atomic<std::int64_t> knownWidth{0}, knownHeight{0};
    void noteSize(std::int64_t w, std::int64_t h) {
        knownWidth.store(w);
        knownHeight.store(h);
    }

    ~State() {
        dropShmImage();
        if (plainImage != nullptr) XDestroyImage(plainImage);
        if (parts != 0 && !conn->lost()) XFixesDestroyRegion(dpy, parts);
        watch.reset();  // before the capture connection closes
        monitors.reset();
    }

    Rect root() const { return sizedRect(0, 0, rootWidth, rootHeight); }

    // The primary monitor, else the first, else the whole root; only a change of the monitors
    // costs anything.
    Rect primaryArea() {
        if (monitors && monitors->version() != monitorsSeen) {
            monitorsSeen = monitors->version();
            const auto list = monitors->monitors();
            const stream::Monitor* p = stream::primaryMonitor(list);
            primary = p != nullptr ? p->area : Rect{};
        }
        const Rect in = intersect(primary, root());
        return isEmpty(in) ? root() : in;
    }

    // Brings the capture area up to date with the request, the monitors and the root.
    void resolveArea() {
        Rect a = requested ? intersect(*requested, root()) : Rect{};
        if (isEmpty(a)) a = primaryArea();
        area = a;
        width = std::max(0, rectWidth(a));
        height = std::max(0, rectHeight(a));
    }

    // The damage since it was last taken, as rectangles; nothing when the server failed.
    std::optional<std::vector<Rect>> takeDamage() {
        conn->takeError();
        XDamageSubtract(dpy, watch->damage(), None, parts);
        int n = 0;
        XRectangle* r = XFixesFetchRegion(dpy, parts, &n);
        if (conn->takeError() || conn->lost()) {
            if (r != nullptr) XFree(r);
            return std::nullopt;
        }
        std::vector<Rect> out;
        out.reserve(static_cast<std::size_t>(n));
        // In the frame's coordinates: only what falls inside the area counts.
        for (int i = 0; i < n; ++i) {
            const Rect d = intersect(Rect{r[i].x, r[i].y, r[i].x + int(r[i].width), r[i].y + int(r[i].height)}, area);
            if (!isEmpty(d)) out.push_back(translated(d, -area.left, -area.top));
        }
        if (r != nullptr) XFree(r);
        return out;
    }

    // Forgets all damage so far: what follows is reported afresh.
    void clearDamage() {
        if (watch) XDamageSubtract(dpy, watch->damage(), None, None);
    }

    // Reads the part `b` of the frame (area coordinates) from the screen into `frame`.
    bool readPart(const Rect& b, RGBAImage& frame) {
        const int bw = b.right - b.left, bh = b.bottom - b.top;
        conn->takeError();
        if (shm && ensureShmImage()) {
            // A header over the start of the screen-sized segment, shaped like the part.
            XImage* part = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &segment, bw, bh);
            if (part == nullptr) return false;
            part->data = segment.shmaddr;
            const bool got = XShmGetImage(dpy, rootWindow, part, area.left + b.left, area.top + b.top, AllPlanes);
            if (got)
                toRGBAAt(ImageView{reinterpret_cast<const std::uint8_t*>(part->data), bw, bh, part->bytes_per_line},
                         layout, frame, b.left, b.top);
            part->data = nullptr;
            XDestroyImage(part);
            return got && !conn->lost();
        }
        XImage* img = XGetImage(dpy, rootWindow, area.left + b.left, area.top + b.top, bw, bh, AllPlanes, ZPixmap);
        if (img == nullptr) return false;
        const bool fits = img->bits_per_pixel == 32;
        if (fits)
            toRGBAAt(ImageView{reinterpret_cast<const std::uint8_t*>(img->data), bw, bh, img->bytes_per_line}, layout,
                     frame, b.left, b.top);
        XDestroyImage(img);
        return fits;
    }

    // Takes in root resizes; every other event is dropped so that none pile up.
    void drainEvents() {
        while (!conn->lost() && XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ConfigureNotify && ev.xconfigure.window == rootWindow) {
                rootWidth = ev.xconfigure.width;
                rootHeight = ev.xconfigure.height;
            }
        }
    }

    void dropShmImage() {
        if (shmImage == nullptr) return;
        if (!conn->lost()) XShmDetach(dpy, &segment);
        shmImage->data = nullptr;
        XDestroyImage(shmImage);
        shmdt(segment.shmaddr);
        shmImage = nullptr;
        segment = {};
    }

    // A shared-memory image of the current screen size; false when one cannot be had.
    bool ensureShmImage() {
        if (shmImage != nullptr && shmImage->width == width && shmImage->height == height) return true;
        dropShmImage();
        XImage* img = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &segment, width, height);
        if (img == nullptr) return false;
        if (img->bits_per_pixel != 32) {
            XDestroyImage(img);
            return false;
        }
        // Owner-only, so no other local user can read the screen through it.
        segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(img);
            return false;
        }
        void* addr = shmat(segment.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(segment.shmid, IPC_RMID, nullptr);
            XDestroyImage(img);
            return false;
        }
        segment.shmaddr = img->data = static_cast<char*>(addr);
        segment.readOnly = False;
        conn->takeError();
        const bool sent = XShmAttach(dpy, &segment);
        XSync(dpy, False);
        // Marked for removal at once: it vanishes when both sides detach, even after a crash.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!sent || conn->takeError() || conn->lost()) {
            img->data = nullptr;
            XDestroyImage(img);
            shmdt(addr);
            segment = {};
            return false;
        }
        shmImage = img;
        return true;
    }

    std::string lastError(const char* what) {
        if (conn->lost()) return kLost;
        auto e = conn->takeError();
        return std::string(what) + " failed: " + (e ? conn->describe(*e) : std::string("no reply"));
    }

    // The screen's pixels in the X layout.
    Result<ImageView> grab() {
        if (shm) {
            if (ensureShmImage()) {
                conn->takeError();
                if (XShmGetImage(dpy, rootWindow, shmImage, area.left, area.top, AllPlanes))
                    return ImageView{reinterpret_cast<const std::uint8_t*>(shmImage->data), shmImage->width,
                                     shmImage->height, shmImage->bytes_per_line};
                return fail(lastError("XShmGetImage"));
            }
            // Remote display, or the server refused the segment: read without shared memory.
            shm = false;
        }
        if (plainImage != nullptr) XDestroyImage(plainImage);
        conn->takeError();
        plainImage = XGetImage(dpy, rootWindow, area.left, area.top, width, height, AllPlanes, ZPixmap);
        if (plainImage == nullptr) return fail(lastError("XGetImage"));
        if (plainImage->bits_per_pixel != 32) return fail("XGetImage returned an unexpected pixel size");
        return ImageView{reinterpret_cast<const std::uint8_t*>(plainImage->data), plainImage->width,
                         plainImage->height, plainImage->bytes_per_line};
    }
};

Result<std::unique_ptr<X11ScreenSource>> X11ScreenSource::open(const char* display, bool allowShm, bool allowDamage) {
    auto conn = x11::Connection::open(display);
    if (!conn) return fail(conn.error());
    auto s = std::make_unique<State>();
    s->conn = std::move(*conn);
    s->dpy = s->conn->display();
    s->rootWindow = s->conn->root();

    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(s->dpy, s->rootWindow, &attrs) || attrs.visual == nullptr)
        return fail("cannot read the X root window's attributes");
    s->visual = attrs.visual;
    s->depth = attrs.depth;
    int bpp = 0, formats = 0;
    if (XPixmapFormatValues* f = XListPixmapFormats(s->dpy, &formats)) {
        for (int i = 0; i < formats; ++i)
            if (f[i].depth == s->depth) bpp = f[i].bits_per_pixel;
        XFree(f);
    }
    std::optional<PixelLayout> layout;
    if (s->visual->c_class == TrueColor)
        layout = pixelLayout(bpp, ImageByteOrder(s->dpy) == MSBFirst, s->visual->red_mask, s->visual->green_mask,
                             s->visual->blue_mask);
    if (!layout) {
        char masks[64];
        std::snprintf(masks, sizeof masks, "%#lx/%#lx/%#lx", s->visual->red_mask, s->visual->green_mask,
                      s->visual->blue_mask);
        return fail("unsupported X screen format: depth " + std::to_string(s->depth) + ", " + std::to_string(bpp) +
                    " bits per pixel, colour masks " + masks +
                    " (needs a TrueColor visual of depth 24 or 32 with one byte per colour)");
    }
    s->layout = *layout;
    s->rootWidth = attrs.width;
    s->rootHeight = attrs.height;
    s->monitors = MonitorWatch::start(display);
    s->resolveArea();
    s->noteSize(s->width, s->height);
    // Root resizes (RandR) then arrive as ConfigureNotify without a round trip per frame.
    XSelectInput(s->dpy, s->rootWindow, StructureNotifyMask);
    s->shm = allowShm && XShmQueryExtension(s->dpy);
    int eventBase = 0, errorBase = 0;
    if (allowDamage && XDamageQueryExtension(s->dpy, &eventBase, &errorBase) &&
        XFixesQueryExtension(s->dpy, &eventBase, &errorBase)) {
        s->watch = damage::DamageWatch::start(display);
        if (s->watch) s->parts = XFixesCreateRegion(s->dpy, nullptr, 0);
    }
    return std::unique_ptr<X11ScreenSource>(new X11ScreenSource(std::move(s)));
}

X11ScreenSource::X11ScreenSource(std::unique_ptr<State> state) : s_(std::move(state)) {}
X11ScreenSource::~X11ScreenSource() = default;

bool X11ScreenSource::usesShm() const { return s_->shm; }
bool X11ScreenSource::followsDamage() const { return s_->watch != nullptr; }

void X11ScreenSource::setChangeListener(std::function<void()> wake) {
    if (s_->watch) s_->watch->setListener(wake);
    if (s_->monitors) s_->monitors->setListener(std::move(wake));
}

std::vector<stream::Monitor> X11ScreenSource::monitors() {
    if (!s_->monitors) return ScreenSource::monitors();
    if (s_->conn->lost()) return {};
    auto list = s_->monitors->monitors();
    if (list.empty() && !isEmpty(s_->monitors->desktop())) list.push_back({"", s_->monitors->desktop(), true});
    return list;
}

Rect X11ScreenSource::desktop() {
    if (!s_->monitors) return ScreenSource::desktop();
    if (s_->conn->lost()) return {};
    return s_->monitors->desktop();
}

void X11ScreenSource::setCaptureArea(const std::optional<Rect>& area) {
    std::lock_guard lk(s_->displayMu);
    s_->requested = area;
}
const std::uint8_t* X11ScreenSource::scaleBuffer() const { return s_->scaled.empty() ? nullptr : s_->scaled.data(); }

std::pair<std::int64_t, std::int64_t> X11ScreenSource::screenSize() {
    if (s_->monitors) {
        if (s_->conn->lost()) return {0, 0};
        const Rect primary = stream::monitorArea(s_->monitors->monitors(), s_->monitors->desktop(), {});
        return {rectWidth(primary), rectHeight(primary)};
    }
    std::unique_lock lk(s_->displayMu, std::try_to_lock);
    // A capture is reading the screen and will bring its size up to date.
    if (!lk.owns_lock()) return {s_->knownWidth.load(), s_->knownHeight.load()};
    auto [w, h] = s_->conn->rootSize();
    if (w > 0 && h > 0) {
        s_->rootWidth = w;
        s_->rootHeight = h;
    }
    s_->noteSize(w, h);
    return {w, h};
}

stream::CaptureResult X11ScreenSource::capture(RGBAImage& frame, std::int64_t widthLimit, std::int64_t heightLimit,
                                               bool afterInput) {
    State& s = *s_;
    std::lock_guard lk(s.displayMu);
    if (s.conn->lost()) return stream::CaptureResult::permanent(Error(kLost));
    // The round trip lets the server handle the input the injector has just flushed on its
    // own connection before the screen is read.
    if (afterInput) XSync(s.dpy, False);
    s.drainEvents();
    // A frame not seen before (a new session's) starts with a fresh look at the monitors.
    if (&frame != s.seenFrame) {
        s.seenFrame = &frame;
        if (s.monitors) s.monitors->offer(readMonitors(s.dpy, s.rootWindow));
    }
    s.resolveArea();
    if (s.area != s.lastArea) s.lastFrame = nullptr;

    // With damage reports, a frame that holds the previous full-size capture only needs the
    // parts that changed since: none at all while the screen is still.
    const auto [fw, fh] = stream::fitSize(s.width, s.height, widthLimit, heightLimit);
    const bool fullSize = fw == s.width && fh == s.height;
    if (s.watch && fullSize && s.lastFrame == &frame && frame.width == s.width && frame.height == s.height) {
        if (!s.watch->takeNotified()) return stream::CaptureResult::successWithin({});
        if (auto changed = s.takeDamage()) {
            const Rect box = intersect(boundsOf(*changed), makeRect(0, 0, s.width, s.height));
            if (isEmpty(box)) return stream::CaptureResult::successWithin({});
            if (s.readPart(box, frame)) return stream::CaptureResult::successWithin(std::move(*changed));
        }
        // The server failed us: read the whole screen below.
    }
    s.lastFrame = nullptr;
    // Taken before the read: a change during it is reported again rather than missed.
    s.clearDamage();
    Result<ImageView> grabbed{ImageView{}};  // no error text built unless needed: it allocates
    for (int attempt = 0;; ++attempt) {
        if (s.width > 0 && s.height > 0)
            grabbed = s.grab();
        else
            grabbed = fail("the X screen has no size");
        if (grabbed || s.conn->lost() || attempt == 1) break;
        // Most likely the screen changed size before its ConfigureNotify arrived.
        auto [w, h] = s.conn->rootSize();
        s.rootWidth = w;
        s.rootHeight = h;
        s.resolveArea();
    }
    if (!s.monitors) s.noteSize(s.width, s.height);
    if (s.conn->lost()) return stream::CaptureResult::permanent(Error(kLost));
    // The display is still there: the screen was changing, the next frame may do better.
    if (!grabbed) return stream::CaptureResult::temporary(grabbed.error());

    ImageView src = *grabbed;
    const auto [tw, th] = stream::fitSize(src.width, src.height, widthLimit, heightLimit);
    const int w = static_cast<int>(tw), h = static_cast<int>(th);
    if (w != src.width || h != src.height) {
        s.scaled.resize(static_cast<std::size_t>(w) * h * 4);
        // Halving, the common case, has a SIMD box filter in libyuv (within 1 of the exact
        // average); its other ratios sample rather than average, so they go to BoxScaler.
        if (src.width == 2 * w && src.height == 2 * h)
            libyuv::ARGBScale(src.data, src.stride, src.width, src.height, s.scaled.data(), w * 4, w, h,
                              libyuv::kFilterBox);
        else
            s.scaler.scale(src, s.scaled.data(), w * 4, w, h);
        src = ImageView{s.scaled.data(), w, h, w * 4};
    }
    if (frame.width != w || frame.height != h) frame.resize(w, h);
    toRGBA(src, s.layout, frame);
    if (src.data != s.scaled.data() && w == s.width && h == s.height) {
        s.lastFrame = &frame;
        s.lastArea = s.area;
    }
    return stream::CaptureResult::success();
}

Result<std::unique_ptr<stream::ScreenSource>> makeX11ScreenSource(const char* display) {
    auto s = X11ScreenSource::open(display);
    if (!s) return fail(s.error());
    return std::unique_ptr<stream::ScreenSource>(std::move(*s));
}

}  // namespace brindle::platform
