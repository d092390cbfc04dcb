// A whole session as a user runs it from the main window: pair with a host on loopback, see its
// picture, type and click into it, full screen with F11, disconnect.
#include <gtest/gtest.h>

#include <QTest>

#include "app/ui/connection_panel_view.h"
#include "app/ui/link_overlay.h"
#include "app/ui/main_window.h"
#include "app/ui/remote_view.h"
#include "app/ui/session_window.h"
#include "app/ui/ui_fixture.h"
#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"

namespace brindle::app::testing {
namespace {

using brindle::testing::Peer;
using protocol::InputEvent;
using protocol::InputKind;

std::vector<std::pair<std::uint16_t, bool>> keysIn(const std::vector<InputEvent>& events) {
    std::vector<std::pair<std::uint16_t, bool>> keys;
    for (const auto& e : events)
        if (e.Kind == InputKind::key) keys.emplace_back(static_cast<std::uint16_t>(e.Key), e.Down);
    return keys;
}

// "Studio PC" listening on loopback with a still test pattern of that size.
struct PatternHost {
    PatternHost(int width, int height)
        : desk(std::make_shared<host::TestPatternDesk>(width, height, false)),
          peer("Studio PC", brindle::testing::network(), std::make_shared<host::StreamingHostMedia>(desk, desk)),
          port(peer.listen()) {}
    std::shared_ptr<host::TestPatternDesk> desk;
    Peer peer;
    int port;
};

TEST(SessionUi, PairSeeTheHostTypeClickFullScreenAndDisconnect) {
    PatternHost studio(1280, 720);
    auto& desk = studio.desk;
    Peer& host = studio.peer;
    const int port = studio.port;

    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    SessionWindow& session = ui.desktop().session();
    w.resize(1100, 720);
    w.show();
    QTest::keyClicks(w.addressEdit(), QString::fromStdString(brindle::testing::loopback(port)));
    QTest::keyClicks(w.passwordEdit(), QString::fromStdString(host.code()));
    const auto frames = ui.framesSeen();
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);

    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    EXPECT_EQ(session.windowTitle(), "Studio PC — Corvanel");
    EXPECT_EQ(ui.state().ui().state.clientKind, engine::ClientEventKind::connected);
    EXPECT_TRUE(ui.store().FindTrusted(host.deviceID(), config::DeviceRole::host)) << "paired and remembered";

    // The host's picture: a gradient from dark on the left to red on the right.
    ASSERT_TRUE(ui.waitFrames(frames));
    RemoteView* view = session.view();
    const QImage shown = view->grab().toImage();
    const ImageRect r = ui.state().frame().viewImageRect;
    ASSERT_GT(r.right - r.left, 100);
    const int midY = (r.top + r.bottom) / 2;
    EXPECT_LT(qRed(shown.pixel(r.left + 3, midY)), 60);
    EXPECT_GT(qRed(shown.pixel(r.right - 4, midY)), 200);

    // Keys go to the remote PC as virtual keys, characters (the session has "text") as text,
    // shortcuts as keys; one still held when the window is left is released there.
    session.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&session));
    ASSERT_TRUE(view->hasFocus()) << "the active session window types into the view";
    drain(ui.inputQueue());
    QTest::keyClick(view, Qt::Key_A);
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    QTest::keyPress(view, Qt::Key_Left);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const auto sent = drain(ui.inputQueue());
    EXPECT_EQ(keysIn(sent), (std::vector<std::pair<std::uint16_t, bool>>{
                                {0xA2, true}, {0x42, true}, {0x42, false}, {0xA2, false}, {0x25, true}, {0x25, false}}));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().Kind, InputKind::text);
    EXPECT_EQ(sent.front().Text, "a");

    // F11 stays here and toggles full screen, once however long it is held.
    EXPECT_TRUE(session.bar()->hint().endsWith("F11 full screen"));
    QTest::keyClick(view, Qt::Key_F11);
    EXPECT_TRUE(session.isFullScreenMode());
    EXPECT_TRUE(session.bar()->hint().endsWith("F11 exits full screen")) << "says how to leave it";
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(view, &repeat);
    EXPECT_TRUE(session.isFullScreenMode()) << "a held F11 does not toggle back";
    QTest::keyClick(view, Qt::Key_F11);
    EXPECT_FALSE(session.isFullScreenMode());
    EXPECT_TRUE(keysIn(drain(ui.inputQueue())).empty());

    // A click in the middle of the picture lands in the middle of the host's screen.
    const QPoint middle((r.left + r.right) / 2, midY);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, middle);
    const auto events = drain(ui.inputQueue());
    for (const auto& e : events) ASSERT_TRUE(ui.engine().SendInput(e));
    bool pressed = false;
    for (const auto& e : events)
        if (e.Kind == InputKind::button && e.Down) pressed = true;
    EXPECT_TRUE(pressed);

    // Disconnect, even from full screen, hides the window for good and ends the host's session.
    const auto hostMark = host.log().mark();
    QTest::keyClick(view, Qt::Key_F11);
    ASSERT_TRUE(session.isFullScreenMode());
    session.bar()->disconnectButton()->click();  // the toolbar may be tucked away in full screen
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return !session.isVisible(); }));
    ui.settle();
    EXPECT_FALSE(session.isVisible());
    EXPECT_FALSE(session.isFullScreenMode());
    EXPECT_TRUE(host.log().waitHost(engine::HostEventKind::sessionEnded, hostMark));
    const auto landed = desk->landed();
    ASSERT_FALSE(landed.clicks.empty());
    EXPECT_NEAR(landed.clicks.back().first, 640, 8);
    EXPECT_NEAR(landed.clicks.back().second, 360, 8);
}

// "Connection" on the toolbar, left of "Full screen", opens a panel over the view with the
// session's figures, which follow the engine's samples while it is open; the next click and the
// session's end close it.
TEST(SessionUi, TheConnectionPanelShowsTheSessionsFigures) {
    PatternHost studio(640, 360);
    Peer& host = studio.peer;

    UiFixture ui;
    SessionWindow& session = ui.desktop().session();
    ConnectionPanelView* panel = session.connectionPanel();
    ASSERT_TRUE(ui.engine().Connect(brindle::testing::loopback(studio.port), host.code()));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    StyledButton* button = session.bar()->connectionButton();
    EXPECT_EQ(button->text(), "Connection");
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->geometry().right() + 1 + 8, session.bar()->fullScreenButton()->geometry().left());
    EXPECT_FALSE(panel->isVisible());

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(panel->isVisible());
    auto value = [&](const char* label) {
        for (const auto& row : panel->rows())
            if (row.label == label) return row.value;
        return std::string("missing");
    };
    // What the session knew from its start, at once.
    EXPECT_EQ(value("Route"), "LAN");
    EXPECT_EQ(value("Protocol").rfind("v2 (", 0), 0u) << value("Protocol");
    EXPECT_NE(value("Protocol").find("rtt"), std::string::npos);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::sessionStats, [&] {
        return value("Picture") == "640 × 360" && value("Round trip") != kNoValue && value("Quality") != kNoValue;
    }));
    EXPECT_NE(value("Received"), kNoValue);
    EXPECT_NE(value("Frames per second"), kNoValue);
    EXPECT_TRUE(panel->geometry().intersects(session.view()->geometry())) << "over the picture";

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(panel->isVisible());
    session.bar()->disconnectButton()->click();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return !session.isVisible(); }));
    EXPECT_FALSE(panel->isOpen()) << "the next session starts with it closed";
}

// A trusted host that goes away mid-session: the window stays with "Connection lost —
// reconnecting…", the session comes back by itself once the host does, a stalled host dims the
// view without a Cancel, and Disconnect or Cancel on a later loss close the window for good, say
// what happened, and keep the next start from dialling the host.
TEST(SessionUi, ALostSessionComesBackUnderTheOverlayAndCancelEndsIt) {
    PatternHost studio(640, 360);
    Peer& host = studio.peer;
    const int port = studio.port;

    UiFixture ui;
    SessionWindow& session = ui.desktop().session();
    LinkOverlay* overlay = session.overlay();
    ASSERT_TRUE(ui.engine().Connect(brindle::testing::loopback(port), host.code()));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    session.bar()->disconnectButton()->click();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return !session.isVisible(); }));
    ui.settle();
    EXPECT_TRUE(ui.store().Snapshot().PinnedHostDisconnected) << "the user ended it";

    ASSERT_TRUE(ui.engine().ConnectTrusted(host.deviceID()));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    EXPECT_FALSE(ui.store().Snapshot().PinnedHostDisconnected) << "a new session with the host clears it";
    EXPECT_FALSE(overlay->isVisible());

    host.engine().StopListener();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return overlay->isVisible(); }));
    ui.settle();
    EXPECT_TRUE(session.isVisible()) << "the window stays while the session is got back";
    EXPECT_EQ(overlay->link().trouble, LinkTrouble::reconnecting);
    EXPECT_TRUE(overlay->cancelButton()->isVisible());
    EXPECT_EQ(overlay->geometry(), session.view()->geometry());

    const auto frames = ui.framesSeen();
    ASSERT_TRUE(host.engine().StartListener(port));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !overlay->isVisible(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(session.isVisible());
    EXPECT_EQ(ui.state().ui().state.clientKind, engine::ClientEventKind::connected);
    ASSERT_TRUE(ui.waitFrames(frames)) << "the picture resumes";

    // A host that stopped answering dims the view; there is nothing to cancel.
    engine::ClientEvent stalled;
    stalled.kind = engine::ClientEventKind::stalled;
    stalled.text = "Waiting for Studio PC…";
    stalled.peerName = "Studio PC";
    ui.bridge().deliver(stalled);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return overlay->isVisible(); }));
    EXPECT_EQ(troubleText(overlay->link()), "Waiting for Studio PC…");
    EXPECT_FALSE(overlay->cancelButton()->isVisible());
    drain(ui.inputQueue());
    QTest::keyClick(session.view(), Qt::Key_A);
    EXPECT_TRUE(drain(ui.inputQueue()).empty()) << "keys for a host that does not answer are dropped";
    engine::ClientEvent resumed = stalled;
    resumed.kind = engine::ClientEventKind::resumed;
    resumed.text = "Connected securely to Studio PC";
    ui.bridge().deliver(resumed);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !overlay->isVisible(); }));

    // The toolbar's Disconnect ends a reconnection as Cancel does, and the window goes with it.
    host.engine().StopListener();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return overlay->isVisible(); }));
    session.bar()->disconnectButton()->click();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !session.isVisible(); }));
    EXPECT_EQ(ui.state().ui().state.clientStatus, "Connection lost");

    ASSERT_TRUE(host.engine().StartListener(port));
    ASSERT_TRUE(ui.engine().ConnectTrusted(host.deviceID()));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    EXPECT_FALSE(overlay->isVisible());
    host.engine().StopListener();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return overlay->isVisible(); }));
    overlay->cancelButton()->click();
    EXPECT_FALSE(session.isVisible());
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] {
        return ui.state().ui().state.link.trouble == LinkTrouble::none;
    }));
    ui.settle();
    EXPECT_FALSE(session.isVisible());
    EXPECT_EQ(ui.state().ui().state.clientStatus, "Connection lost");
    EXPECT_TRUE(ui.store().Snapshot().PinnedHostDisconnected);
}

}  // namespace
}  // namespace brindle::app::testing
