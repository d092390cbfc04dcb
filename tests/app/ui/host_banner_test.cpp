// The host's banner on the main window: who is controlling this PC, with Disconnect, and a
// trusted PC waiting for Accept or Deny, over a real controller on loopback.
#include <gtest/gtest.h>

#include <QTest>

#include "app/state/host_control.h"
#include "app/ui/host_banner.h"
#include "app/ui/main_window.h"
#include "app/ui/tray_icon.h"
#include "app/ui/ui_fixture.h"
#include "core/engine/admission_desk.h"

namespace brindle::app::testing {
namespace {

using brindle::testing::loopback;
using brindle::testing::Peer;
using engine::ClientEventKind;

// The fixture listening on loopback, a controller paired with it, the session ended again so
// that the controller is now trusted.
struct HostAndController {
    // Building the struct neither listens nor connects. A test calls listen() first, because
    // connect() dials the port it stores.
    UiFixture ui{"Desk PC"};
    Peer ctrl{"Laptop", brindle::testing::network()};
    int port = 0;

    // ASSERT_NE works only in a function returning void, so the port goes into a field instead of
    // being returned.
    void listen() {
        port = ui.listenOnLoopback();
        ASSERT_NE(port, 0);
    }
    // One attempt from the controller, by code, and what it ended with.
    std::optional<engine::ClientEvent> connect(const std::string& code) {
        // Taken before dialling, so that waitOutcome cannot miss an early result or pick up one
        // from a former attempt.
        auto mark = ctrl.log().mark();
        // An attempt that could not even start gives an empty result, so callers check it before
        // they read the event.
        if (!ctrl.engine().Connect(loopback(port), code)) return std::nullopt;
        return ctrl.log().waitOutcome(mark);
    }
};

TEST(HostBannerUi, ShowsWhoIsInControlAndDisconnectEndsTheSession) {
    HostAndController t;
    t.listen();
    MainWindow& main = t.ui.desktop().main();
    main.resize(1100, 720);
    main.show();
    QCoreApplication::processEvents();
    HostBanner* banner = main.hostBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->banner().kind, BannerKind::none);
    // The book's lower edge without a banner: it must rise while the banner shows and return to
    // exactly this value afterwards.
    const int bookBottom = main.addressBook()->geometry().bottom();

    auto outcome = t.connect(t.ui.engine().CurrentPairCode().first);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    ASSERT_TRUE(t.ui.waitUntil(&EngineBridge::stateChanged,
                               [&] { return banner->banner().kind == BannerKind::controlling; }));
    EXPECT_EQ(banner->banner().text, "Laptop is controlling this PC");
    EXPECT_FALSE(banner->isHidden());
    EXPECT_FALSE(banner->disconnectButton()->isHidden());
    EXPECT_EQ(t.ui.desktop().tray().lastNotice(), "Laptop is controlling this PC");
    // The book makes room for it.
    EXPECT_LT(main.addressBook()->geometry().bottom(), banner->geometry().top());
    EXPECT_LT(main.addressBook()->geometry().bottom(), bookBottom);

    // Marked before the click, so the disconnect it causes is sure to fall after the mark.
    auto ctrlMark = t.ctrl.log().mark();
    QTest::mouseClick(banner->disconnectButton(), Qt::LeftButton);
    EXPECT_TRUE(t.ctrl.log().waitClient(ClientEventKind::disconnected, ctrlMark));
    ASSERT_TRUE(
        t.ui.waitUntil(&EngineBridge::stateChanged, [&] { return banner->banner().kind == BannerKind::none; }));
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(main.addressBook()->geometry().bottom(), bookBottom);
}

TEST(HostBannerUi, AsksBeforeATrustedPcComesIn) {
    HostAndController t;
    t.listen();
    MainWindow& main = t.ui.desktop().main();
    HostBanner* banner = main.hostBanner();
    auto paired = t.connect(t.ui.engine().CurrentPairCode().first);
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->kind, ClientEventKind::connected) << paired->text;
    auto hostMark = t.ui.state().ui().state.control.sessionsStarted;
    t.ctrl.engine().DisconnectClient();
    // The controller's disconnect reaches the host a little later. Waiting for zero sessions makes
    // the next attempt meet an idle host.
    ASSERT_TRUE(t.ui.waitUntil(&EngineBridge::stateChanged,
                               [&] { return t.ui.state().ui().state.host.sessions == 0; }));
    ASSERT_TRUE(t.ui.store().SetAskBeforeTrustedConnects(true));

    // Deny goes first because it leaves no session behind, while Accept ends with one running. The
    // second round also shows that a denial does not undo the pairing: the controller may ask
    // again without a code.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accept" : "deny");
        auto mark = t.ctrl.log().mark();
        // The empty code makes the controller rely on its earlier pairing. The connect() helper
        // would not do here: it waits for the outcome, which comes only after the click on Accept
        // or Deny below.
        ASSERT_TRUE(t.ctrl.engine().Connect(loopback(t.port), ""));
        ASSERT_TRUE(t.ui.waitUntil(&EngineBridge::stateChanged,
                                   [&] { return banner->banner().kind == BannerKind::asking; }));
        EXPECT_EQ(banner->banner().text, "Laptop wants to control this PC");
        EXPECT_EQ(t.ui.desktop().tray().lastNotice(), "Laptop wants to control this PC");
        // No session exists yet while the host is asking, so there is nothing to disconnect.
        EXPECT_TRUE(banner->disconnectButton()->isHidden());
        QTest::mouseClick(accept ? banner->acceptButton() : banner->denyButton(), Qt::LeftButton);
        auto outcome = t.ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(outcome);
        if (accept) {
            EXPECT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
            ASSERT_TRUE(t.ui.waitUntil(&EngineBridge::stateChanged,
                                       [&] { return banner->banner().kind == BannerKind::controlling; }));
            // The count has to pass the value read during the pairing session, which shows that
            // accepting started another session.
            EXPECT_GT(t.ui.state().ui().state.control.sessionsStarted, hostMark);
        } else {
            // The controller gets the engine's own denial text behind a fixed prefix; using the
            // constant keeps the test in step with its wording.
            EXPECT_EQ(outcome->text, "Connection rejected: " + std::string(engine::kAdmissionDeniedText));
            ASSERT_TRUE(t.ui.waitUntil(&EngineBridge::stateChanged,
                                       [&] { return banner->banner().kind == BannerKind::none; }));
        }
    }
}

}  // namespace
}  // namespace brindle::app::testing
