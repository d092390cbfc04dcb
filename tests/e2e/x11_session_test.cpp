// A whole session on the real X display: the host streams the X screen and injects with
// XTest; the controller sees the screen and its click and key arrive on the host.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>

#include "core/host/streaming_media.h"
#include "platform/media.h"
#include "support/engine_peer.h"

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

std::array<int, 3> rgbAt(const RemoteFrame& f, int x, int y) {
    const std::uint8_t* p = f.BGRA.data() + (std::size_t(y) * f.Width + x) * 4;
    return {p[2], p[1], p[0]};
}

TEST(X11Session, ScreenArrivesAndClickAndKeyLandOnTheHost) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    TargetWindow target;
    ASSERT_TRUE(target.open());
    auto screen = platform::makeScreenSource();
    auto injector = platform::makeInjector();
    ASSERT_TRUE(screen.has_value()) << screen.error().message();
    ASSERT_TRUE(injector.has_value()) << injector.error().message();
    auto media = std::make_shared<StreamingHostMedia>(std::shared_ptr<ScreenSource>(std::move(*screen)),
                                                      std::shared_ptr<InputInjector>(std::move(*injector)));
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
    auto screen = platform::makeScreenSource();
    auto injector = platform::makeInjector();
    ASSERT_TRUE(screen.has_value()) << screen.error().message();
    ASSERT_TRUE(injector.has_value()) << injector.error().message();
    auto media = std::make_shared<StreamingHostMedia>(std::shared_ptr<ScreenSource>(std::move(*screen)),
                                                      std::shared_ptr<InputInjector>(std::move(*injector)));
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network(), nullptr, [](EngineDeps& d) { d.protocol.newest = ProtocolVersion::v1; });
    int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);

    const auto hostMark = host.log().mark();
    ASSERT_TRUE(host.engine().SetControllerMayControl(ctrl.deviceID(), false));
    for (std::int64_t vk : {0x42, 0x43}) {
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, true}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::button, 5000, 5000, 1, false}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, vk}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, false, vk}));
    }
    ASSERT_TRUE(host.log().waitInputDropped(hostMark));

    ASSERT_TRUE(host.engine().SetControllerMayControl(ctrl.deviceID(), true));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, 0x41}));
    ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, false, 0x41}));
    auto first = target.next(KeyPress, 10s, ButtonPress);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->type, KeyPress) << "a dropped click arrived";
    EXPECT_EQ(XLookupKeysym(&first->xkey, 0), static_cast<KeySym>(XK_a)) << "a dropped key arrived";
    EXPECT_EQ(host.engine().DroppedInputCount(), 8u);
}

}  // namespace
}  // namespace brindle
