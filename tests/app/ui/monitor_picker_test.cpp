// The session toolbar's monitor picker against a host with two monitors: it appears leftmost
// of the toolbar's buttons, names what is shown, and picking the second monitor shows it, in a
// window and in full screen.
#include <gtest/gtest.h>

#include <QTest>

#include "app/ui/main_window.h"
#include "app/ui/monitor_picker_button.h"
#include "app/ui/remote_view.h"
#include "app/ui/session_window.h"
#include "app/ui/ui_fixture.h"
#include "core/host/streaming_media.h"
#include "support/fake_injector.h"
#include "support/two_monitor_desk.h"

namespace brindle::app::testing {
namespace {

using brindle::testing::Peer;

// The view's picture at its middle is blue (the right monitor) or red (the left one).
bool middleIs(UiFixture& ui, SessionWindow& session, bool blue) {
    const QImage shown = session.view()->grab().toImage();
    const ImageRect r = ui.state().frame().viewImageRect;
    if (r.right - r.left < 50) return false;
    const QRgb c = shown.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return blue ? qBlue(c) > 180 && qRed(c) < 60 : qRed(c) > 180 && qBlue(c) < 60;
}

// Waits, frame by frame, until the view shows the monitor of that colour.
bool waitPicture(UiFixture& ui, SessionWindow& session, bool blue) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto seen = ui.framesSeen();
        if (middleIs(ui, session, blue)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        ui.waitFrames(seen, std::chrono::seconds(1));
    }
}

TEST(MonitorPickerUi, AppearsForTwoMonitorsAndShowsTheOnePicked) {
    auto desk = std::make_shared<brindle::testing::TwoMonitorDesk>();
    auto input = std::make_shared<brindle::testing::FakeInjector>();
    input->setDesktop(sizedRect(0, 0, 3840, 1080));
    Peer host("Studio PC", brindle::testing::network(), std::make_shared<host::StreamingHostMedia>(desk, input));
    const int port = host.listen();

    UiFixture ui;
    SessionWindow& session = ui.desktop().session();
    ui.connectFromMainWindow(port, host.code());
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));

    MonitorPickerButton* picker = session.bar()->monitorPicker();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return picker->isVisibleTo(session.bar()); }))
        << "the host has two monitors";
    EXPECT_LT(picker->geometry().right(), session.bar()->fullScreenButton()->geometry().left())
        << "left of the toolbar's buttons";
    EXPECT_EQ(picker->text(), QStringLiteral("LEFT-1  ▾"));
    const auto items = monitorMenu(ui.state().ui().state.monitors);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "LEFT-1 · 1920 × 1080 · primary");
    EXPECT_EQ(items[1].text, "RIGHT-1 · 1920 × 1080");
    EXPECT_EQ(items[2].text, "All monitors");
    ASSERT_TRUE(waitPicture(ui, session, false));

    picker->choose(items[1].id);
    EXPECT_EQ(picker->text(), QStringLiteral("RIGHT-1  ▾"));
    ASSERT_TRUE(waitPicture(ui, session, true))
        << "the second monitor's picture";

    // Full screen keeps showing the chosen monitor, on the window's own monitor.
    session.toggleFullscreen();
    ASSERT_TRUE(session.isFullScreenMode());
    ui.settle();
    EXPECT_TRUE(middleIs(ui, session, true));
    session.toggleFullscreen();

    // A host whose second monitor goes away: the picker leaves, the primary is shown again.
    desk->unplugRight();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !picker->isVisibleTo(session.bar()); }));
    ASSERT_TRUE(waitPicture(ui, session, false));
    session.bar()->disconnectButton()->click();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] {
        return ui.state().ui().state.clientKind == engine::ClientEventKind::disconnected;
    }));
    EXPECT_TRUE(ui.state().ui().state.monitors.monitors.empty()) << ui.state().ui().state.clientStatus;
}

}  // namespace
}  // namespace brindle::app::testing
