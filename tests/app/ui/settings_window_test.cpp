// The settings window: its size and Done button, the port and listen button, the relay field
// and the two start-up toggles.
#include <gtest/gtest.h>

#include <QTest>

#include "app/state/settings_rules.h"
#include "app/ui/controls.h"
#include "app/ui/settings_window.h"
#include "app/ui/ui_fixture.h"
#include "platform/network.h"

namespace brindle::app::testing {
namespace {

// Listening on port 0 makes the system pick an unused port. The probe goes out of scope on return,
// before the caller uses the number. If the probe fails the result is 0, which the settings window
// rejects as invalid.
int freePort() {
    auto probe = platform::makeNetwork()->listen("127.0.0.1", 0);
    return probe ? (*probe)->port() : 0;
}

TEST(SettingsUi, FixedSizeAndTheDoneButton) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    EXPECT_EQ(s.size(), QSize(500, 460));
    EXPECT_EQ(s.button(idDone)->geometry(), QRect(360, 374, 112, 40));
    // Five characters are enough for 65535, but they also admit 70000, so the range still has to
    // be checked on the click.
    EXPECT_EQ(s.portEdit()->maxLength(), 5);
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
}

TEST(SettingsUi, ListenButtonChecksThePortThenStartsAndStops) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    for (const char* bad : {"0", "", "70000"}) {
        SCOPED_TRACE(bad);
        s.portEdit()->setText(bad);
        // Emptied for each input, so that the count of one below speaks for this click alone.
        ui.boxes.clear();
        QTest::mouseClick(s.button(idListen), Qt::LeftButton);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "Invalid port");
        EXPECT_EQ(ui.boxes[0].text.toStdString(), invalidPortText);
        EXPECT_FALSE(ui.engine().IsListening());
    }

    s.portEdit()->setText(QString::number(freePort()));
    QTest::mouseClick(s.button(idListen), Qt::LeftButton);
    // The button's label follows the engine's state through queued messages, so they have to be
    // delivered before it is read.
    ui.settle();
    EXPECT_TRUE(ui.engine().IsListening());
    EXPECT_EQ(s.button(idListen)->text(), "Stop listening");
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

    // The scheme is not one the relay field accepts. Done must then refuse to close the window and
    // leave the stored address untouched.
    s.relayEdit()->setText("ftp://relay.example/relay");
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Invalid Internet relay");
    EXPECT_TRUE(s.isVisible()) << "the window stays for the user to mend it";
    EXPECT_EQ(ui.store().Snapshot().RelayURL, "");

    // The blanks around the address must be trimmed before it is checked and stored, as the saved
    // value below shows.
    s.relayEdit()->setText("  ws://127.0.0.1:9/relay  ");
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(ui.store().Snapshot().RelayURL, "ws://127.0.0.1:9/relay");

    // Emptying the field clears the address.
    s.showSettingsWindow();
    s.relayEdit()->clear();
    QTest::mouseClick(s.button(idDone), Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(ui.store().Snapshot().RelayURL, "");
}

// A click disables the toggle and hands the registration to a background task; the toggle and the
// stored setting change after the task reports success. settle() stands for that wait, so checks
// placed before it see the waiting state and checks after it the outcome.
TEST(SettingsUi, StartWithSystemRegistersOffTheUIThreadAndTurnsListeningOn) {
    UiFixture ui;
    SettingsWindow& s = ui.desktop().settings();
    s.showSettingsWindow();
    StyledButton* withSystem = s.button(idStartWithSystem);
    StyledButton* listening = s.button(idStartListening);
    ASSERT_TRUE(withSystem->toggleOn()) << "a new PC starts with the system";

    // A registration that fails leaves everything as it was and says why.
    ui.autoStartResult = fail("access denied");
    // The toggle was on, so this click asks to turn it off. The fixture's registration returns the
    // failure set above, and the toggle and the store must both stay on.
    QTest::mouseClick(withSystem, Qt::LeftButton);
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
    ASSERT_FALSE(listening->toggleOn());
    QTest::mouseClick(withSystem, Qt::LeftButton);
    ui.settle();
    // The failed attempt is recorded too: false from the refused click, false from the one that
    // worked, then true. The click on the listening toggle adds no call.
    EXPECT_EQ(ui.autoStartCalls, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(withSystem->toggleOn());
    EXPECT_TRUE(listening->toggleOn());
    EXPECT_TRUE(ui.store().Snapshot().StartWithWindows);
    EXPECT_TRUE(ui.store().Snapshot().StartListeningOnOpen);
}

}  // namespace
}  // namespace brindle::app::testing
