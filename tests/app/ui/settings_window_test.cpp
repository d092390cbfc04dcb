// The settings window: its size and Done button, the port and listen button, the relay field
// and the two start-up toggles.
#include <gtest/gtest.h>

#include <QTest>

#include "app/state/settings_rules.h"
#include "app/state/trusted_pcs.h"
#include "app/ui/controls.h"
#include "app/ui/settings_window.h"
#include "app/ui/ui_fixture.h"
#include "platform/network.h"

namespace brindle::app::testing {
namespace {

// Listening on port 0 lets the system pick a free port, whose number is then read back. The probe
// is a local, gone by the time the caller uses the number, so nothing reserves the port in
// between. A failed probe gives 0, which the listen button refuses as invalid, so the test using
// it fails instead of listening somewhere unexpected.
int freePort() {
    auto probe = platform::makeNetwork()->listen("127.0.0.1", 0);
    return probe ? (*probe)->port() : 0;
}

TEST(SettingsUi, FixedSizeAndTheDoneButton) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    EXPECT_EQ(s.size(), QSize(500, 720));
    // The button keeps equal margins to the right and bottom edges: 500 - (360 + 112) = 28 and 720
    // - (652 + 40) = 28.
    EXPECT_EQ(s.button(idDone)->geometry(), QRect(360, 652, 112, 40));
    // Five digits are enough for the highest port, 65535, but also let 70000 through, so the
    // length limit does not replace the range check.
    EXPECT_EQ(s.portEdit()->maxLength(), 5);
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
    // Done has the focus when the window opens, and Enter activates it.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Each key closes the window, so every pass has to open it again. Return is the main key
        // and Enter the one on the keypad; Qt reports them as different keys.
        s.showSettingsWindow();
        ASSERT_TRUE(s.isVisible());
        // The window's focus (offscreen never activates it, so the key goes there by hand).
        ASSERT_EQ(s.focusWidget(), s.button(idDone));
        QTest::keyClick(s.focusWidget(), static_cast<Qt::Key>(key));
        EXPECT_FALSE(s.isVisible()) << key;
    }
}

TEST(SettingsUi, ListenButtonChecksThePortThenStartsAndStops) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    // Below the range, no number at all, and above 65535.
    for (const char* bad : {"0", "", "70000"}) {
        SCOPED_TRACE(bad);
        s.portEdit()->setText(bad);
        // Emptied on each pass, so the count of one below belongs to this value alone.
        ui.boxes.clear();
        QTest::mouseClick(s.button(idListen), Qt::LeftButton);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "Invalid port");
        EXPECT_EQ(ui.boxes[0].text.toStdString(), invalidPortText);
        EXPECT_FALSE(ui.engine().IsListening());
    }

    s.portEdit()->setText(QString::number(freePort()));
    QTest::mouseClick(s.button(idListen), Qt::LeftButton);
    ui.settle();
    EXPECT_TRUE(ui.engine().IsListening());
    EXPECT_EQ(s.button(idListen)->text(), "Stop listening");
    // The same button stops the listener, so the port typed above is still in the field and plays
    // no part in what is checked next.
    QTest::mouseClick(s.button(idListen), Qt::LeftButton);
    ui.settle();
    EXPECT_FALSE(ui.engine().IsListening());
    EXPECT_EQ(s.button(idListen)->text(), "Start listening");
}

TEST(SettingsUi, RelayFieldIsSavedOnlyWhenValidAndChanged) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    EXPECT_EQ(s.relayEdit()->text(), "");

    // Done both saves and closes. A refused address must do neither: the box appears, the window
    // stays open and the stored address is still the empty one.
    s.relayEdit()->setText("ftp://relay.example/relay");
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Invalid Internet relay");
    EXPECT_TRUE(s.isVisible()) << "the window stays for the user to mend it";
    EXPECT_EQ(ui.store().Snapshot().RelayURL, "");

    // The window is still open from the refusal, so the field is simply overwritten. The spaces
    // around the address must be gone from what is stored.
    s.relayEdit()->setText("  ws://127.0.0.1:9/relay  ");
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(ui.store().Snapshot().RelayURL, "ws://127.0.0.1:9/relay");

    // Emptying the field clears the address.
    s.showSettingsWindow();
    // An empty field counts as valid, unlike the ftp address above: Done closes the window and
    // stores the empty string.
    s.relayEdit()->clear();
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(ui.store().Snapshot().RelayURL, "");
}

TEST(SettingsUi, StartWithSystemRegistersOffTheUIThreadAndTurnsListeningOn) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    StyledButton* withSystem = s.button(idStartWithSystem);
    StyledButton* listening = s.button(idStartListening);
    ASSERT_TRUE(withSystem->toggleOn()) << "a new PC starts with the system";

    // A registration that fails leaves everything as it was and says why.
    ui.autoStartResult = fail("access denied");
    QTest::mouseClick(withSystem, Qt::LeftButton);
    // Has to be checked before settle(), which lets the registration's result arrive and enables
    // the button again. While disabled, it cannot start a second registration.
    EXPECT_FALSE(withSystem->isEnabled()) << "waits for the registration";
    ui.settle();
    EXPECT_TRUE(withSystem->isEnabled());
    EXPECT_TRUE(withSystem->toggleOn());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Startup setting");
    EXPECT_TRUE(ui.boxes[0].text.endsWith("access denied"));
    EXPECT_TRUE(ui.store().Snapshot().StartWithWindows);

    ui.autoStartResult = ok();
    QTest::mouseClick(withSystem, Qt::LeftButton);
    ui.settle();
    EXPECT_FALSE(withSystem->toggleOn());
    EXPECT_FALSE(ui.store().Snapshot().StartWithWindows);

    // Turned on again, it also turns on listening when the program opens.
    QTest::mouseClick(listening, Qt::LeftButton);
    // Listening has to be off at this point, or finding it on at the end would prove nothing.
    ASSERT_FALSE(listening->toggleOn());
    QTest::mouseClick(withSystem, Qt::LeftButton);
    ui.settle();
    // One entry for each click on the system toggle: off was asked for and failed, asked for again
    // and succeeded, then on. The click on the listening toggle registers nothing.
    EXPECT_EQ(ui.autoStartCalls, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(withSystem->toggleOn());
    EXPECT_TRUE(listening->toggleOn());
    EXPECT_TRUE(ui.store().Snapshot().StartWithWindows);
    EXPECT_TRUE(ui.store().Snapshot().StartListeningOnOpen);
}

TEST(SettingsUi, RelayTokenIsMaskedUntilShownAndThePlaceholderFits) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    const QString address = QStringLiteral("wss://relay.example.com/relay#");
    const QString token(40, QLatin1Char('k'));
    s.relayEdit()->setText(address + token);
    // One bullet for each of the 40 token characters; the address up to and including the # stays
    // readable.
    const QString masked = address + QString(40, QChar(0x2022));
    EXPECT_EQ(s.relayEdit()->shownText(), masked);
    QTest::mouseClick(s.revealLink(), Qt::LeftButton);
    EXPECT_EQ(s.relayEdit()->shownText(), address + token);
    EXPECT_EQ(s.revealLink()->text(), "Hide token");
    QTest::mouseClick(s.revealLink(), Qt::LeftButton);
    EXPECT_EQ(s.relayEdit()->shownText(), masked);
    EXPECT_EQ(s.revealLink()->text(), "Show token");
    // Masking is only what shows: the field saves the token itself.
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    EXPECT_EQ(ui.store().Snapshot().RelayURL, (address + token).toStdString());

    // 100% and 150% scaling (144 / 96 = 1.5). The placeholder must fit at both, since text and
    // field widths are rounded separately.
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        ui.desktop().main().applyDpi(dpi);
        s.showSettingsWindow();
        const FieldEdit* relay = s.relayEdit();
        EXPECT_LE(ui.ctx().theme.textWidth(relay->placeholder(), 9) + ui.ctx().theme.S(2), relay->width());
    }
}

TEST(SettingsUi, StartUpToggleIsNamedForTheSystem) {
    UiFixture ui;
    const QString label = ui.desktop().settings().button(idStartWithSystem)->text();
#ifdef _WIN32
    EXPECT_EQ(label, "Start with Windows (unattended access)");
#else
    EXPECT_EQ(label, "Start when I log in (unattended access)");
#endif
}

TEST(SettingsUi, AskSecurePairingAndClipboardTogglesAreKeptInTheConfiguration) {
    // Each row ties a button to its label, its configuration field and its setter through member
    // pointers, so one loop covers them all. A toggle that starts on has to say so in the last
    // member.
    struct Toggle {
        StyledButton* (SettingsWindow::*button)() const;
        const char* text;
        bool config::AppConfig::*field;
        Status (config::ConfigStore::*set)(bool);
        bool byDefault = false;
    };
    const Toggle toggles[] = {
        {&SettingsWindow::askToggle, "Ask before a trusted PC connects", &config::AppConfig::AskBeforeTrustedConnects,
         &config::ConfigStore::SetAskBeforeTrustedConnects},
        {&SettingsWindow::securePairingToggle, "Require secure pairing", &config::AppConfig::RequireSecurePairing,
         &config::ConfigStore::SetRequireSecurePairing},
        {&SettingsWindow::shareClipboardToggle, "Share clipboard", &config::AppConfig::ShareClipboard,
         &config::ConfigStore::SetShareClipboard, true},
    };
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.text);
        s.showSettingsWindow();
        // The parentheses are needed: a call binds tighter than .* does.
        StyledButton* b = (s.*t.button)();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), t.text);
        EXPECT_EQ(b->toggleOn(), t.byDefault);
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(b->toggleOn(), !t.byDefault);
        EXPECT_EQ(ui.store().Snapshot().*t.field, !t.byDefault);
        // The window shows what is stored each time it opens.
        ASSERT_TRUE((ui.store().*t.set)(t.byDefault));
        s.showSettingsWindow();
        EXPECT_EQ(b->toggleOn(), t.byDefault);
    }
}

// Here the fixture's own PC is the host and the Peer is the controller that pairs with it.
TEST(SettingsUi, TrustedPcsListsControllersAndRemoveTakesTrustBack) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    brindle::testing::Peer ctrl("Laptop", brindle::testing::network());
    const int port = ui.listenOnLoopback();
    ASSERT_NE(port, 0);
    // A host this PC controls is not one that controls it.
    ui.addTrustedHost(kNowhereID, "Server", "127.0.0.1:9");
    s.showSettingsWindow();
    EXPECT_TRUE(s.trustedPcs()->rows().empty());

    // Marked before connecting, so the wait sees only this attempt's outcome and cannot miss a
    // quick one.
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(brindle::testing::loopback(port), ui.engine().CurrentPairCode().first));
    auto paired = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->kind, engine::ClientEventKind::connected) << paired->text;
    // The window is already open and is not shown again: the list has to follow the trust change
    // by itself.
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::trustedChanged, [&] { return s.trustedPcs()->rows().size() == 1; }));
    const TrustedPcRow row = s.trustedPcs()->rows()[0];
    EXPECT_EQ(row.name, "Laptop");
    EXPECT_EQ(row.id, ctrl.deviceID());
    EXPECT_EQ(row.shortID, shortDeviceID(ctrl.deviceID()));
    ASSERT_NE(s.trustedPcs()->removeButton(0), nullptr);

    // Answered no: nothing changes.
    ui.answers.push_back(BoxAnswer::no);
    QTest::mouseClick(s.trustedPcs()->removeButton(0), Qt::LeftButton);
    ui.settle();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Remove PC");
    EXPECT_EQ(s.trustedPcs()->rows().size(), 1u);

    mark = ctrl.log().mark();
    // No answer is queued this time; the test relies on the fixture then agreeing to the removal.
    QTest::mouseClick(s.trustedPcs()->removeButton(0), Qt::LeftButton);
    ui.settle();
    EXPECT_TRUE(s.trustedPcs()->rows().empty());
    EXPECT_FALSE(ui.store().FindTrusted(ctrl.deviceID(), config::DeviceRole::controller));
    // Removal takes only the controller's record; the host record added at the start stays.
    EXPECT_TRUE(ui.store().FindTrusted(kNowhereID, config::DeviceRole::host));
    // Its running session ended, and it is a stranger again.
    EXPECT_TRUE(ctrl.log().waitClient(engine::ClientEventKind::disconnected, mark));
    mark = ctrl.log().mark();
    // True means only that the attempt began. The refusal arrives later, as the outcome in the
    // log.
    ASSERT_TRUE(ctrl.engine().ConnectTrusted(ui.store().Snapshot().DeviceID));
    auto refused = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failure, engine::ClientFailure::notTrusted) << refused->text;
}

}  // namespace
}  // namespace brindle::app::testing
