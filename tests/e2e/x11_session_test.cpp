// A whole session on the real X display: the host streams the X screen and injects with
// XTest; the controller sees the screen and its click and key arrive on the host.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "core/host/streaming_media.h"
#include "platform/linux/x11_injector.h"
#include "platform/linux/x11_screen.h"
#include "platform/media.h"
#include "support/engine_peer.h"
#include "support/x_desk.h"

// Last: Xlib's macros (Status, None, Bool) would clash with our names.
#include "e2e/target_window.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::host;
using namespace brindle::stream;
using namespace brindle::input;
using namespace brindle::protocol;
using namespace brindle::platform;

using namespace std::chrono_literals;
using testing::loopback;
using testing::network;
using testing::Peer;
using testing::TargetWindow;

using testing::nextEvent;

std::array<int, 3> rgbAt(const RemoteFrame& f, int x, int y) {
    const std::uint8_t* p = f.BGRA.data() + (std::size_t(y) * f.Width + x) * 4;
    return {p[2], p[1], p[0]};
}

// This display's screen and input, as a host session uses them; null (and a failure) when X
// offers neither.
std::shared_ptr<StreamingHostMedia> displayMedia() {
    auto screen = platform::makeScreenSource();
    auto injector = platform::makeInjector();
    EXPECT_TRUE(screen.has_value()) << screen.error().message();
    EXPECT_TRUE(injector.has_value()) << injector.error().message();
    if (!screen || !injector) return nullptr;
    return std::make_shared<StreamingHostMedia>(std::shared_ptr<ScreenSource>(std::move(*screen)),
                                                std::shared_ptr<InputInjector>(std::move(*injector)));
}

TEST(X11Session, ScreenArrivesAndClickAndKeyLandOnTheHost) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    TargetWindow target;
    ASSERT_TRUE(target.open());
    auto media = displayMedia();
    ASSERT_TRUE(media);
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;

    // The picture: each quarter's colour within JPEG tolerance, sampled away from the edges.
    auto frame = ctrl.log().waitFrame([&](const RemoteFrame& f) {
        return f.Width == std::min(target.width, 1920) && f.Height > 0;
    });
    ASSERT_TRUE(frame);
    const std::array<int, 3> expected[4] = {{0xC0, 0x30, 0x20}, {0x20, 0xA0, 0x40}, {0x30, 0x40, 0xD0}, {0xE0, 0xE0, 0xE0}};
    for (int q = 0; q < 4; ++q) {
        int x = (q % 2) * frame->Width / 2 + frame->Width / 4, y = (q / 2) * frame->Height / 2 + frame->Height / 4;
        auto got = rgbAt(*frame, x, y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[q][c], 12) << "quarter " << q << " channel " << c;
    }

    // A click at the middle of the remote screen lands on the middle pixel.
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::move, 5000, 5000}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, true}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, false}));
    auto press = target.next(ButtonPress);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->xbutton.button, 1u);
    EXPECT_EQ(press->xbutton.x, target.width / 2);
    EXPECT_EQ(press->xbutton.y, target.height / 2);
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(target.dpy, DefaultRootWindow(target.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(std::make_pair(rx, ry), std::make_pair(target.width / 2, target.height / 2));

    // A key typed on the controller arrives as its keysym.
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, 0x41}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, false, 0x41}));
    auto key = target.next(KeyPress);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(XLookupKeysym(&key->xkey, 0), static_cast<KeySym>(XK_a));
}

// A controller the host lets view only: its clicks and keys never reach the X server, even from
// a v1 controller that is never told and keeps sending; given control back, the next key is the
// first thing the host's window sees.
TEST(X11Session, AViewOnlyControllersInputNeverReachesTheXServer) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    TargetWindow target;
    ASSERT_TRUE(target.open());
    auto media = displayMedia();
    ASSERT_TRUE(media);
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network(), nullptr, [](EngineDeps& d) { d.protocol.newest = ProtocolVersion::v1; });
    int port = host.listen();
    auto mark = ctrl.log().mark();
    const auto startMark = host.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
    // The host records a paired controller after its accept went out: the setting needs it.
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, startMark));

    const auto hostMark = host.log().mark();
    ASSERT_TRUE(host.engine().SetControllerMayControl(ctrl.deviceID(), false));
    for (std::int64_t vk : {0x42, 0x43}) {
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, true}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, false}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, vk}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, false, vk}));
    }
    ASSERT_TRUE(host.log().waitInputDropped(hostMark));
    // All eight were read and dropped before control comes back, so none of them can land.
    ASSERT_TRUE(host.engine().WaitDroppedInput(8, Clock::now() + 10s));

    ASSERT_TRUE(host.engine().SetControllerMayControl(ctrl.deviceID(), true));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, 0x41}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, false, 0x41}));
    auto first = target.next(KeyPress, 10s, ButtonPress);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->type, KeyPress) << "a dropped click arrived";
    EXPECT_EQ(XLookupKeysym(&first->xkey, 0), static_cast<KeySym>(XK_a)) << "a dropped key arrived";
    EXPECT_EQ(host.engine().DroppedInputCount(), 8u);
}

// A host with two monitors side by side on one 3840×1080 X screen, each half its own
// colours, and a window over all of it that records clicks.
class TwoMonitorHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
        server_ = std::make_unique<testing::PrivateXServer>("3840x1080x24");
        ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
        // Opened first: a server whose last client leaves starts afresh, without the monitors.
        dpy_ = XOpenDisplay(server_->name().c_str());
        ASSERT_NE(dpy_, nullptr);
        ASSERT_TRUE(testing::setMonitors(server_->name(), {{"LEFT-1", 0, 0, 1920, 1080, true},
                                                           {"RIGHT-1", 1920, 0, 1920, 1080, false}}));
        win_ = testing::coverScreen(dpy_, ButtonPressMask | ButtonReleaseMask);
        GC gc = XCreateGC(dpy_, win_, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            XSetForeground(dpy_, gc, kColours[q]);
            XFillRectangle(dpy_, win_, gc, q * 960, 0, 960, 1080);
        }
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
        auto screen = platform::makeX11ScreenSource(server_->name().c_str());
        auto injector = platform::makeX11Injector(server_->name().c_str());
        ASSERT_TRUE(screen) << screen.error().message();
        ASSERT_TRUE(injector) << injector.error().message();
        media_ = std::make_shared<StreamingHostMedia>(std::shared_ptr<ScreenSource>(std::move(*screen)),
                                                      std::shared_ptr<InputInjector>(std::move(*injector)));
    }
    void TearDown() override {
        media_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    // The picture shows the two quarters of the half starting at `left` (0 or 1920), each in
    // its colour within JPEG tolerance, sampled across the whole picture.
    static bool showsHalf(const RemoteFrame& f, int left) {
        if (f.Width != 1920 || f.Height != 1080) return false;
        for (int y = 20; y < 1080; y += 150)
            for (int x = 20; x < 1920; x += 90) {
                const unsigned long c = kColours[(left + x) / 960];
                const std::array<int, 3> want{int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF)};
                if (x % 960 < 8 || x % 960 > 952) continue;  // JPEG blurs the seams
                auto got = rgbAt(f, x, y);
                for (int i = 0; i < 3; ++i)
                    if (std::abs(got[i] - want[i]) > 16) return false;
            }
        return true;
    }

    // A click at the middle of the picture lands at (x, y) of the host's screen.
    void clickLandsAt(Peer& ctrl, int x, int y) {
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::move, 5000, 5000}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, true}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, false}));
        auto press = nextEvent(dpy_, ButtonPress, 30s);
        ASSERT_TRUE(press.has_value()) << "no click arrived";
        EXPECT_EQ(std::make_pair(press->xbutton.x_root, press->xbutton.y_root), std::make_pair(x, y));
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        EXPECT_EQ(std::make_pair(rx, ry), std::make_pair(x, y));
    }


    static constexpr unsigned long kColours[4] = {0xC03020, 0x20A040, 0x3040D0, 0xE0C020};
    std::unique_ptr<testing::PrivateXServer> server_;
    Display* dpy_ = nullptr;
    Window win_ = 0;
    std::shared_ptr<StreamingHostMedia> media_;
};

TEST_F(TwoMonitorHost, TheControllerPicksTheSecondMonitorAndClicksOnIt) {
    Peer host("host-pc", network(), media_);
    Peer ctrl("ctrl-pc", network());
    const int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    auto listed = ctrl.log().waitMonitors(mark, [](const MonitorsReported& r) { return r.monitors.size() == 2; });
    ASSERT_TRUE(listed);
    auto second = std::find_if(listed->monitors.begin(), listed->monitors.end(),
                               [](const MonitorEntry& m) { return m.name == "RIGHT-1"; });
    ASSERT_NE(second, listed->monitors.end());
    EXPECT_EQ(std::make_tuple(second->x, second->y, second->width, second->height, second->primary),
              std::make_tuple(1920, 0, 1920, 1080, false));
    ASSERT_TRUE(ctrl.log().waitFrame([](const RemoteFrame& f) { return showsHalf(f, 0); })) << "the primary first";

    ASSERT_TRUE(ctrl.engine().ChooseMonitor(second->id));
    ASSERT_TRUE(ctrl.log().waitFrame([](const RemoteFrame& f) { return showsHalf(f, 1920); }))
        << "the second monitor's picture";
    clickLandsAt(ctrl, 2880, 540);
}

TEST_F(TwoMonitorHost, AVersionOneControllerSeesAndClicksThePrimaryOnly) {
    Peer host("host-pc", network(), media_);
    Peer ctrl("ctrl-pc", network(), nullptr, [](EngineDeps& d) { d.protocol.newest = ProtocolVersion::v1; });
    const int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    ASSERT_TRUE(ctrl.log().waitFrame([](const RemoteFrame& f) { return showsHalf(f, 0); }));
    clickLandsAt(ctrl, 960, 540);
}

}  // namespace
}  // namespace brindle
