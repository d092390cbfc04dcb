// The X pointer's shape and the host's own moves, read with XFixes and carried to a
// controller: a window that sets a text beam with XDefineCursor, the pointer moved into it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/signal.h"
#include "core/host/streaming_media.h"
#include "platform/linux/x11_cursor.h"
#include "platform/media.h"
#include "support/engine_peer.h"

// Xlib last: its macros (Status, None, Bool) would clash with our names.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#undef Status

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace std::chrono_literals;
using testing::loopback;
using testing::network;
using testing::Peer;

// A small window with a cursor of its own, and a way to move the pointer as the host's user.
class CursorWindow {
public:
    explicit CursorWindow(Cursor (*make)(Display*, Window)) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0x336699;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), 100, 100, 200, 150, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        cursor = make(dpy, win);
        XDefineCursor(dpy, win, cursor);
        XMapRaised(dpy, win);
        XSync(dpy, False);
    }
    ~CursorWindow() {
        if (!dpy) return;
        XDestroyWindow(dpy, win);
        XFreeCursor(dpy, cursor);
        XCloseDisplay(dpy);
    }
    void pointTo(int x, int y) {
        XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
        XSync(dpy, False);
    }
    Display* dpy = nullptr;
    Window win = 0;
    Cursor cursor = 0;
};

Cursor textBeam(Display* dpy, Window) { return XCreateFontCursor(dpy, XC_xterm); }

// 4 × 3, hot spot (2, 1): foreground where the source bit is set, background elsewhere, and
// the mask leaves the top-left pixel out.
Cursor knownPixels(Display* dpy, Window win) {
    static const char source[] = {0b0101, 0b1010, 0b0110};
    static const char mask[] = {0b1110, 0b1111, 0b1111};
    Pixmap s = XCreateBitmapFromData(dpy, win, source, 4, 3);
    Pixmap m = XCreateBitmapFromData(dpy, win, mask, 4, 3);
    XColor fg{}, bg{};
    fg.red = 0xFFFF;
    fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
    bg.blue = 0xFFFF;
    Cursor c = XCreatePixmapCursor(dpy, s, m, &fg, &bg, 2, 1);
    XFreePixmap(dpy, s);
    XFreePixmap(dpy, m);
    return c;
}

// The source's shape once `pred` holds for it, waiting on its change reports.
std::shared_ptr<const stream::CursorImage> waitShape(stream::CursorSource& source, OneSlot& changed,
                                                     const std::function<bool(const stream::CursorImage&)>& pred) {
    const auto deadline = Clock::now() + 30s;
    for (;;) {
        if (auto s = source.shape(); s && pred(*s)) return s;
        if (waitAny({&changed}, deadline) < 0) return nullptr;
    }
}

TEST(X11Cursor, ReadsTheShapeAWindowSetsPixelForPixel) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto source = platform::X11CursorSource::open(nullptr);
    ASSERT_TRUE(source) << source.error().message();
    OneSlot changed;
    (*source)->setChangeListener([&] { changed.raise(); });
    CursorWindow window(knownPixels);
    ASSERT_TRUE(window.dpy);
    window.pointTo(150, 150);
    auto shape = waitShape(**source, changed, [](const stream::CursorImage& c) { return c.width == 4 && c.height == 3; });
    ASSERT_TRUE(shape) << "the window's cursor never showed";
    EXPECT_EQ(shape->hotX, 2);
    EXPECT_EQ(shape->hotY, 1);
    constexpr std::uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, none = 0;
    const std::vector<std::uint32_t> want = {none, blue, red, blue, blue, red, blue, red, blue, red, red, blue};
    EXPECT_EQ(shape->argb, want);
    EXPECT_EQ((*source)->position(), (std::pair<std::int64_t, std::int64_t>{150, 150}));
    // Asked again without a change: the same object.
    EXPECT_EQ((*source)->shape(), shape);
    // Out of the window the root's shape is back.
    window.pointTo(20, 20);
    EXPECT_TRUE(waitShape(**source, changed, [](const stream::CursorImage& c) { return c.width != 4 || c.height != 3; }));
    (*source)->setChangeListener({});
}

// The host's pointer over a text-beam window reaches the controller as that shape, with the
// place the host's user moved it to.
TEST(X11Cursor, ATextBeamUnderTheHostsPointerReachesTheController) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    CursorWindow window(textBeam);
    ASSERT_TRUE(window.dpy);
    window.pointTo(20, 20);
    // What the host's own display shows over the window, read apart from the session.
    auto probe = platform::X11CursorSource::open(nullptr);
    ASSERT_TRUE(probe) << probe.error().message();
    auto rootShape = (*probe)->shape();
    ASSERT_TRUE(rootShape);

    auto screen = platform::makeScreenSource();
    auto injector = platform::makeInjector();
    auto cursor = platform::makeCursorSource();
    ASSERT_TRUE(screen && injector && cursor);
    auto media = std::make_shared<host::StreamingHostMedia>(std::shared_ptr<stream::ScreenSource>(std::move(*screen)),
                                                            std::shared_ptr<input::InputInjector>(std::move(*injector)),
                                                            std::shared_ptr<stream::CursorSource>(std::move(*cursor)));
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
    auto frame = ctrl.log().waitFrame([](const stream::RemoteFrame& f) { return f.Width > 0; });
    ASSERT_TRUE(frame);

    window.pointTo(180, 160);
    OneSlot changed;
    (*probe)->setChangeListener([&] { changed.raise(); });
    auto beam = waitShape(**probe, changed, [&](const stream::CursorImage& c) { return !(c == *rootShape); });
    (*probe)->setChangeListener({});
    ASSERT_TRUE(beam) << "the text beam never showed on the host";
    auto seen = ctrl.log().waitCursor([&](const CursorChanged& e) { return *e.shape == *beam; }, mark);
    ASSERT_TRUE(seen) << "the text beam never reached the controller";
    EXPECT_GE(seen->shapeID, 1);
    const auto [sw, sh] = media->screenSize();
    const std::pair<std::int64_t, std::int64_t> where{180 * frame->Width / sw, 160 * frame->Height / sh};
    EXPECT_TRUE(ctrl.log().waitCursor([&](const CursorChanged& e) { return e.hostPosition == where; }, mark))
        << "the host's move never reached the controller";
}

}  // namespace
}  // namespace brindle
