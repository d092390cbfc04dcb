// The session's own tools as a user meets them: "View only" on the controller and "May control
// this PC" on the host, the keys menu, and the keyboard grab of full screen and "Send shortcuts".
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include "app/ui/main_window.h"
#include "app/ui/remote_view.h"
#include "app/ui/session_window.h"
#include "app/ui/settings_window.h"
#include "app/ui/trusted_pcs_view.h"
#include "app/ui/ui_fixture.h"
#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"

namespace brindle::app::testing {
namespace {

using brindle::testing::Peer;
using protocol::InputEvent;
using protocol::InputKind;

using Keys = std::vector<std::pair<std::int64_t, bool>>;
Keys keysIn(const std::vector<InputEvent>& events) {
    Keys keys;
    for (const auto& e : events)
        if (e.Kind == InputKind::key) keys.emplace_back(e.Key, e.Down);
    return keys;
}

struct StudioHost {
    std::shared_ptr<host::TestPatternDesk> desk = std::make_shared<host::TestPatternDesk>(640, 360, false);
    Peer peer{"Studio PC", brindle::testing::network(), std::make_shared<host::StreamingHostMedia>(desk, desk)};
    int port = peer.listen();
};

// Connects the fixture's engine to the studio and waits for the active session window.
void openSession(UiFixture& ui, StudioHost& studio) {
    SessionWindow& session = ui.desktop().session();
    ASSERT_TRUE(ui.engine().Connect(brindle::testing::loopback(studio.port), studio.peer.code()));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    // The host records a paired controller after its accept went out; its setting needs that.
    ASSERT_TRUE(studio.peer.log().waitHost(engine::HostEventKind::sessionStarted));
    session.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&session));
}

QAction* menuEntry(SessionWindow& session, const QString& label) {
    for (QAction* a : session.bar()->tools().keysMenu()->actions())
        if (a->text() == label) return a;
    return nullptr;
}

// Off by the user's switch: what is held is released, then nothing goes, and the choice is
// kept for this host. Off by the host: the switch is locked on and the window names the host;
// the host's word given back restores the user's own choice.
TEST(SessionTools, ViewOnlySendsNothingAndTheHostsWordLocksIt) {
    StudioHost studio;
    UiFixture ui;
    SessionWindow& session = ui.desktop().session();
    openSession(ui, studio);
    RemoteView* view = session.view();
    StyledButton* toggle = session.bar()->tools().viewOnlyToggle();
    const std::string hostID = studio.peer.deviceID();

    drain(ui.inputQueue());
    QTest::keyPress(view, Qt::Key_Home);
    toggle->click();
    EXPECT_TRUE(session.viewOnly().chosen);
    EXPECT_TRUE(toggle->toggleOn());
    EXPECT_EQ(session.bar()->hint(), "View only: your keyboard and mouse stay on this PC  ·  F11 full screen");
    QTest::keyClick(view, Qt::Key_Left);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
    menuEntry(session, "Alt+Tab")->trigger();
    EXPECT_EQ(keysIn(drain(ui.inputQueue())), (Keys{{0x24, true}, {0x24, false}})) << "only the release of Home";
    EXPECT_TRUE(ui.store().FindTrusted(hostID, config::DeviceRole::host)->ViewOnly);
    EXPECT_FALSE(session.bar()->tools().keysButton()->isEnabled());

    toggle->click();
    EXPECT_FALSE(session.viewOnly().on());
    menuEntry(session, "Alt+Tab")->trigger();
    EXPECT_EQ(keysIn(drain(ui.inputQueue())), (Keys{{0x12, true}, {0x09, true}, {0x09, false}, {0x12, false}}));
    EXPECT_FALSE(ui.store().FindTrusted(hostID, config::DeviceRole::host)->ViewOnly);

    const std::string me = ui.store().Snapshot().DeviceID;
    ASSERT_TRUE(studio.peer.engine().SetControllerMayControl(me, false));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return session.viewOnly().byHost; }));
    EXPECT_TRUE(toggle->toggleOn());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(session.bar()->hint(), "Studio PC lets you view only  ·  F11 full screen");
    session.toggleViewOnly();
    EXPECT_TRUE(session.viewOnly().byHost) << "locked while the host says so";
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_TRUE(drain(ui.inputQueue()).empty());
    EXPECT_TRUE(ui.store().FindTrusted(hostID, config::DeviceRole::host)->ViewOnlyByHost) << "for the book";

    ASSERT_TRUE(studio.peer.engine().SetControllerMayControl(me, true));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !session.viewOnly().byHost; }));
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(session.viewOnly().on());
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(keysIn(drain(ui.inputQueue())), (Keys{{0x25, true}, {0x25, false}}));
}

// Each entry of the keys menu as the host's injector gets it: presses, then releases in reverse.
TEST(SessionTools, TheKeysMenuSendsEachShortcut) {
    StudioHost studio;
    UiFixture ui;
    SessionWindow& session = ui.desktop().session();
    openSession(ui, studio);
    const std::pair<const char*, Keys> cases[] = {
        {"Ctrl+Alt+Del", {{0x11, true}, {0x12, true}, {0x2E, true}, {0x2E, false}, {0x12, false}, {0x11, false}}},
        {"Alt+Tab", {{0x12, true}, {0x09, true}, {0x09, false}, {0x12, false}}},
        {"Win", {{0x5B, true}, {0x5B, false}}},
        {"Print Screen", {{0x2C, true}, {0x2C, false}}},
        {"Alt+F4", {{0x12, true}, {0x73, true}, {0x73, false}, {0x12, false}}},
    };
    ASSERT_EQ(session.bar()->tools().keysMenu()->actions().size(), std::size(cases));
    drain(ui.inputQueue());
    for (const auto& [label, keys] : cases) {
        SCOPED_TRACE(label);
        QAction* entry = menuEntry(session, QString::fromUtf8(label));
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_EQ(keysIn(drain(ui.inputQueue())), keys);
    }
}

// Stands for the platform's grab: what the window asked of it.
struct GrabRecord {
    bool held = false;
    int takes = 0;
};
class RecordingGrab : public platform::KeyboardGrab {
public:
    explicit RecordingGrab(GrabRecord& record) : r_(record) {}
    bool take(std::uintptr_t window) override {
        EXPECT_NE(window, 0u);
        ++r_.takes;
        r_.held = true;
        return true;
    }
    void release() override { r_.held = false; }
    bool held() const override { return r_.held; }

private:
    GrabRecord& r_;
};

// Taken in full screen and with "Send shortcuts", only while the window is active and input
// goes to the remote PC; let go when another window is active, when full screen ends, while
// viewing only, and when the session ends.
TEST(SessionTools, TheKeyboardIsGrabbedOnlyWhileTheActiveSessionWantsIt) {
    StudioHost studio;
    UiFixture ui;
    SessionWindow& session = ui.desktop().session();
    MainWindow& main = ui.desktop().main();
    main.show();
    GrabRecord grab;
    session.setKeyboardGrab(std::make_unique<RecordingGrab>(grab));
    openSession(ui, studio);
    EXPECT_FALSE(grab.held) << "a window takes no grab by itself";

    QTest::keyClick(session.view(), Qt::Key_F11);
    ASSERT_TRUE(session.isFullScreenMode());
    session.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&session));
    EXPECT_TRUE(grab.held);
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    EXPECT_FALSE(grab.held) << "no grab behind another window's back";
    session.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&session));
    EXPECT_TRUE(grab.held);
    session.toggleFullscreen();
    EXPECT_FALSE(grab.held) << "leaving full screen lets go";

    session.bar()->tools().grabToggle()->click();
    EXPECT_TRUE(session.sendShortcuts());
    session.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&session));
    EXPECT_TRUE(grab.held) << "Send shortcuts grabs in a window";
    session.toggleViewOnly();
    EXPECT_FALSE(grab.held) << "nothing to send while viewing only";
    session.toggleViewOnly();
    EXPECT_TRUE(grab.held);

    session.bar()->disconnectButton()->click();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return !session.isVisible(); }));
    EXPECT_FALSE(grab.held) << "the session's end lets go";
}

// The host's list: "May control this PC" per trusted PC, stored in its record and applied to its
// running session at once.
TEST(SessionTools, MayControlThisPcIsAppliedToTheRunningSession) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    Peer ctrl("Laptop", brindle::testing::network());
    const int port = ui.listenOnLoopback();
    ASSERT_NE(port, 0);
    s.showSettingsWindow();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(brindle::testing::loopback(port), ui.engine().CurrentPairCode().first));
    auto paired = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(paired && paired->kind == engine::ClientEventKind::connected);
    auto first = ctrl.log().waitControl(mark);
    ASSERT_TRUE(first && first->mayControl) << "told at the start";
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::trustedChanged, [&] { return s.trustedPcs()->rows().size() == 1; }));
    StyledButton* toggle = s.trustedPcs()->controlToggle(0);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "May control this PC");
    EXPECT_TRUE(toggle->toggleOn()) << "on by default";

    mark = ctrl.log().mark();
    QTest::mouseClick(toggle, Qt::LeftButton);
    ui.settle();
    EXPECT_FALSE(ui.store().FindTrusted(ctrl.deviceID(), config::DeviceRole::controller)->MayControl);
    ASSERT_FALSE(s.trustedPcs()->rows()[0].mayControl);
    EXPECT_FALSE(s.trustedPcs()->controlToggle(0)->toggleOn());
    auto told = ctrl.log().waitControl(mark);
    ASSERT_TRUE(told);
    EXPECT_FALSE(told->mayControl);

    mark = ctrl.log().mark();
    QTest::mouseClick(s.trustedPcs()->controlToggle(0), Qt::LeftButton);
    ui.settle();
    EXPECT_TRUE(ui.store().FindTrusted(ctrl.deviceID(), config::DeviceRole::controller)->MayControl);
    told = ctrl.log().waitControl(mark);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->mayControl);
}

}  // namespace
}  // namespace brindle::app::testing
