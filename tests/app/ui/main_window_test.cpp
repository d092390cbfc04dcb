// The main window as a user meets it: the layout, the address bar and its notices, the sidebar.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <thread>

#include "app/state/address_bar.h"
#include "app/state/tray_tip.h"
#include "app/ui/address_book_view.h"
#include "app/ui/connector.h"
#include "app/ui/main_window.h"
#include "app/ui/tray_icon.h"
#include "app/ui/ui_fixture.h"

namespace brindle::app::testing {
namespace {

// A layout Rect stores its right and bottom edges just past the last pixel, while QRect takes a
// width and height. Edges 28, 628, 140, 662 become QRect(28, 628, 112, 34).
QRect rectOf(const Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

TEST(MainWindowUi, WidgetsSitWhereTheLayoutSays) {
    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    QCoreApplication::processEvents();
    const MainLayout& l = w.layout();
    EXPECT_EQ(l.sidebarRight, 352);
    EXPECT_FALSE(l.compact);
    EXPECT_EQ(w.button(idConnect)->geometry(), rectOf(l.connectButton));
    EXPECT_EQ(w.button(idSettings)->geometry(), QRect(28, 628, 112, 34));
    EXPECT_EQ(w.button(idCopy)->geometry(), rectOf(l.copyLink));
    EXPECT_EQ(w.addressBook()->geometry(), rectOf(l.addressBook));
    // The address edit is centred in its box with a 16-pixel inset.
    const QRect edit = w.addressEdit()->geometry();
    EXPECT_EQ(edit.left(), l.addressBox.left + 16);
    // The inset applies on both sides, so 16 + 16 pixels come off the box's width.
    EXPECT_EQ(edit.width(), rectWidth(l.addressBox) - 32);
    // QRect::center counts the last row as inside, hence the -1. A box from 100 to 140 covers rows
    // 100 to 139, and both sides give 119.
    EXPECT_EQ(edit.center().y(), (l.addressBox.top + l.addressBox.bottom - 1) / 2);
    EXPECT_FALSE(w.passwordEdit()->isVisible());

    w.resize(900, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.layout().sidebarRight, 300);
    EXPECT_TRUE(w.layout().compact);
    EXPECT_EQ(w.minimumSize(), QSize(800, 540));  // the offscreen screen is 800 wide
}

TEST(MainWindowUi, PasswordRowFollowsTheTypedAddress) {
    UiFixture ui;
    // Stored with a port, while the test below types the address without one.
    ui.addTrustedHost(kNowhereID, "Den", "192.168.1.20:56321");
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    w.addressEdit()->setFocus();

    // An address that is not known as trusted needs a password, so the row appears while typing,
    // without a press of Connect.
    QTest::keyClicks(w.addressEdit(), "QEL-ZZZZZ-ZZZZZ-ZZZZZZ");
    EXPECT_TRUE(w.layout().passwordShown);
    EXPECT_TRUE(w.passwordEdit()->isVisible());
    EXPECT_EQ(w.passwordEdit()->geometry().left(), w.layout().passwordFieldBox.left + 14);

    w.addressEdit()->clear();
    QTest::keyClicks(w.addressEdit(), "192.168.1.20");
    EXPECT_FALSE(w.layout().passwordShown);
    EXPECT_FALSE(w.passwordEdit()->isVisible());
    EXPECT_EQ(addressHint(&ui.store(), w.addressEdit()->text().toStdString()),
              "Trusted PC — Den connects without a password.");
}

TEST(MainWindowUi, ConnectChecksTheFieldsBeforeAnyNetwork) {
    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    // hasFocus() is true only for a widget in the active window, so the focus checks below need
    // this.
    QApplication::setActiveWindow(&w);

    QTest::mouseClick(w.button(idConnect), Qt::LeftButton);
    EXPECT_EQ(ui.state().ui().state.clientNotice, enterAddressNotice);
    EXPECT_TRUE(w.addressEdit()->hasFocus());

    QTest::keyClicks(w.addressEdit(), "127.0.0.1:9");
    EXPECT_EQ(ui.state().ui().state.clientNotice, "");  // typing clears the notice
    // Four digits where a code has six, so the field is filled but cannot be a code.
    QTest::keyClicks(w.passwordEdit(), "12-34");
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);
    EXPECT_EQ(ui.state().ui().state.clientNotice, enterCodeNotice);
    EXPECT_TRUE(w.passwordEdit()->hasFocus());
    EXPECT_EQ(w.passwordEdit()->text(), "12-34");  // Enter typed nothing
    // The first client event would set this, so an empty value shows that no attempt was begun.
    EXPECT_FALSE(ui.state().ui().state.clientKind.has_value());  // nothing was dialled
}

TEST(MainWindowUi, SidebarShowsIdentityCodeAndCopies) {
    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    const std::string code = ui.state().ui().state.pairCodeText;
    EXPECT_EQ(code.size(), 7u);  // "123-456"
    ui.desktop().tray().addTrayIcon();

    QTest::mouseClick(w.button(idNewPassword), Qt::LeftButton);
    // The click only asks for a new code; the text changes once the engine's news has reached the
    // state, so the test waits for a different value.
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return ui.state().ui().state.pairCodeText != code; }));

    QTest::mouseClick(w.button(idCopy), Qt::LeftButton);
    EXPECT_EQ(w.button(idCopy)->text(), "Copied");
    // The button's label is only feedback; what counts is that the clipboard holds the device ID
    // from the store.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), ui.store().Snapshot().DeviceID);

    // The tray tip names this PC and what it is doing.
    w.updateControls();
    // The fixture was never told to listen here, hence the second half of the tip.
    EXPECT_EQ(ui.desktop().tray().tip().toStdString(), ui.store().Snapshot().DeviceID + " • Connections are off");
}

// A host that takes the connection and never answers TLS: the attempt would hang for its 12 s.
TEST(MainWindowUi, CancelEndsAnAttemptThatHangsAtOnce) {
    // Port 0 lets the system pick a free one. The system completes the TCP connection for a
    // listening socket even though nobody accepts it, so the client gets through to TLS and then
    // waits. The listener is declared before the fixture and so outlives it.
    auto blackHole = brindle::testing::network().listen("127.0.0.1", 0);
    ASSERT_TRUE(blackHole.has_value());
    const std::string address = "127.0.0.1:" + std::to_string((*blackHole)->port());
    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    StyledButton* connect = w.button(idConnect);
    StyledButton* cancel = w.button(idCancelConnect);
    EXPECT_TRUE(cancel->isHidden());

    QTest::keyClicks(w.addressEdit(), QString::fromStdString(address));
    // Six digits without the hyphen pass the check for a code, so the attempt really starts.
    QTest::keyClicks(w.passwordEdit(), "123456");
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !cancel->isHidden(); }));
    EXPECT_TRUE(ui.state().clientConnecting());
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_EQ(cancel->geometry(), rectOf(w.layout().cancelButton));
    // The engine's words with the seconds beside them.
    ClientView line = clientView(ui.state().ui().state);
    // Pinned to zero, because the real elapsed time would make the expected text depend on the
    // machine's speed.
    line.elapsed = std::chrono::seconds(0);
    EXPECT_EQ(clientSummary(line, "", "").text, "Connecting directly to " + address + "…  ·  0 s");
    // Enter cannot start a second attempt meanwhile.
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);
    // Both fields are valid, so a notice here could only come from the second Enter; it has to be
    // ignored without a word.
    EXPECT_EQ(ui.state().ui().state.clientNotice, "");

    QTest::mouseClick(cancel, Qt::LeftButton);
    // Had the cancel not ended it, it would fail on its own with a timeout instead.
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !ui.state().clientConnecting(); }));
    const UIState s = ui.state().ui().state;
    EXPECT_EQ(s.clientKind, engine::ClientEventKind::failed);
    // The kind is `failed` for a timeout as well; this reason is what tells a cancelled attempt
    // apart.
    EXPECT_EQ(s.clientFailure, engine::ClientFailure::cancelled);
    EXPECT_EQ(clientSummary(clientView(s), "", "").text, "Connection cancelled");
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_TRUE(cancel->isHidden());
}

// A failure reads in plain words; the engine's own text is the line's tooltip.
TEST(MainWindowUi, FailureInWordsWithTheEngineTextAsTooltip) {
    // The listener gets a free port and gives it up at the end of the block, so the dial meets a
    // port where nothing listens and is refused at once instead of timing out.
    int closedPort = 0;
    {
        auto probe = brindle::testing::network().listen("127.0.0.1", 0);
        ASSERT_TRUE(probe.has_value());
        closedPort = (*probe)->port();
    }
    const std::string address = "127.0.0.1:" + std::to_string(closedPort);
    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    QTest::keyClicks(w.addressEdit(), QString::fromStdString(address));
    QTest::keyClicks(w.passwordEdit(), "123456");
    QTest::mouseClick(w.button(idConnect), Qt::LeftButton);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] {
        return ui.state().ui().state.clientKind == engine::ClientEventKind::failed;
    }));
    const UIState s = ui.state().ui().state;
    EXPECT_EQ(clientSummary(clientView(s), "", "").text, "No PC accepts connections at " + address + ". Is it listening?");

    const Rect& line = w.layout().clientStatus;
    // The status line has a rectangle in the window's layout, so the tooltip event goes to the
    // window itself with a point inside that rectangle.
    const QPoint at(line.left + 4, (line.top + line.bottom) / 2);
    QHelpEvent help(QEvent::ToolTip, at, w.mapToGlobal(at));
    QCoreApplication::sendEvent(&w, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), s.clientStatus);
    // Only the beginning is compared, which leaves the reason after the address free to differ
    // between systems.
    EXPECT_TRUE(s.clientStatus.starts_with("Connection failed: dial tcp " + address)) << s.clientStatus;
}

// Cancelling an automatic attempt is the user taking over: no timer starts it again.
TEST(MainWindowUi, CancellingAnAutomaticAttemptDisarmsIt) {
    auto blackHole = brindle::testing::network().listen("127.0.0.1", 0);
    ASSERT_TRUE(blackHole.has_value());
    UiFixture ui;
    // A trusted host connects without a password, which an automatic attempt has nobody to ask
    // for.
    ui.addTrustedHost(kNowhereID, "Den", "127.0.0.1:" + std::to_string((*blackHole)->port()));
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    Connector& connector = ui.desktop().connector();
    connector.armAutoReconnect(kNowhereID);
    // Called directly, so the attempt starts now and the test waits for no timer.
    connector.maybeAutoReconnect();
    StyledButton* cancel = w.button(idCancelConnect);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !cancel->isHidden(); }));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !ui.state().clientConnecting(); }));
    EXPECT_EQ(ui.state().ui().state.clientFailure, engine::ClientFailure::cancelled);
    // An empty target means nothing is armed, so a later automatic check has no PC to dial.
    EXPECT_EQ(connector.reconnectTarget(), "");
}

// Keyboard focus on a drawn button shows a ring (inside, on the accent's own fill); Enter
// presses the focused button.
TEST(MainWindowUi, KeyboardFocusShowsARingAndEnterPresses) {
    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    QApplication::setActiveWindow(&w);
    StyledButton* connect = w.button(idConnect);
    // Samples a pixel 4 in from the left edge at half height, where the ring's left side is drawn
    // when the button has keyboard focus and plain fill shows when it does not.
    const auto ringColor = [&] {
        const QImage image = connect->grab().toImage();
        return image.pixelColor(4, image.height() / 2);
    };
    EXPECT_EQ(ringColor(), qcolor(colorAccent));
    w.addressEdit()->setFocus();
    // With an empty address the password field is hidden, so Tab goes from the address straight to
    // Connect.
    QTest::keyClick(w.addressEdit(), Qt::Key_Tab);
    ASSERT_TRUE(connect->hasFocus());
    EXPECT_EQ(ringColor(), qcolor(colorOnAccent));

    StyledButton* copy = w.button(idCopy);
    // The Tab reason makes this count as keyboard focus, as if the user had moved there with the
    // key.
    copy->setFocus(Qt::TabFocusReason);
    QTest::keyClick(copy, Qt::Key_Return);
    EXPECT_EQ(copy->text(), "Copied");
}

}  // namespace
}  // namespace brindle::app::testing
