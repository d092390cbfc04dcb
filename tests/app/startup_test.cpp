/*
 * Checks what the program does as it starts: which actions follow from the saved settings and the
 * mode, how the window is first shown, and where it is placed. The first part is a plain table
 * over startupActions and needs no Qt application; the other two work on real widgets and call
 * qtApp() first.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QScreen>

#include "app/qt_app.h"

namespace brindle::app {
namespace {

using namespace brindle::config;

using testing::qtApp;

TEST(StartupActions, FollowSettingsAndMode) {
    struct Case {
        const char* name;
        std::string relay;
        bool listenOnOpen;
        bool startWithWindows;
        AppMode mode;
        StartupActions want;
    };
    // Each result gives enableAutoStart, then autoListen. A relay address or listen-on-open turns
    // on listening alone, while start with Windows or kiosk mode turns on both. Background mode by
    // itself adds neither.
    const Case cases[] = {
        {"nothing set", "", false, false, {}, {false, false}},
        {"relay address", "wss://relay.example.net/ws", false, false, {}, {false, true}},
        {"blank relay address", " \t ", false, false, {}, {false, false}},
        {"listen on open", "", true, false, {}, {false, true}},
        {"start with Windows", "", false, true, {}, {true, true}},
        {"kiosk", "", false, false, {true, true}, {true, true}},
        {"background alone", "", false, false, {false, true}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig cfg;
        cfg.RelayURL = c.relay;
        cfg.StartListeningOnOpen = c.listenOnOpen;
        cfg.StartWithWindows = c.startWithWindows;
        const StartupActions got = startupActions(cfg, c.mode);
        EXPECT_EQ(got.enableAutoStart, c.want.enableAutoStart);
        EXPECT_EQ(got.autoListen, c.want.autoListen);
    }
}

TEST(Startup, FirstShowFollowsTheMode) {
    qtApp();
    struct Case {
        const char* name;
        AppMode mode;
        bool visible;
        bool minimized;
    };
    const Case cases[] = {
        {"normal", {false, false}, true, false},
        {"background", {false, true}, true, true},
        {"kiosk", {true, true}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh widget for each row, so that no shown or minimized state carries over from the
        // row before.
        QWidget window;
        showInitially(window, c.mode);
        EXPECT_EQ(window.isVisible(), c.visible);
        EXPECT_EQ(window.isMinimized(), c.minimized);
    }
}

// The offscreen screen is 800 x 800 at 96 DPI: the window is cut to 94% wide and centred. An
// off-by-one in turning Qt's rectangle into edges moves it by a pixel.
TEST(Startup, WindowIsCentredOnThePrimaryScreen) {
    qtApp();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The numbers below hold only for this screen, so another one skips the test and does not fail
    // it.
    if (screen->availableGeometry() != QRect(0, 0, 800, 800) || screen->logicalDotsPerInch() != 96)
        GTEST_SKIP() << "unexpected offscreen screen";
    // Across, 800 x 0.94 = 752 leaves 48 pixels, half of which gives x = 24. Down, a height of 720
    // leaves 80, which gives y = 40.
    const WindowGeometry g = primaryScreenWindowGeometry();
    EXPECT_EQ(g.width, 752);
    EXPECT_EQ(g.height, 720);
    EXPECT_EQ(g.x, 24);
    EXPECT_EQ(g.y, 40);

    QWidget window;
    applyGeometry(window, g);
    EXPECT_EQ(window.size(), QSize(752, 720));
    EXPECT_EQ(window.pos(), QPoint(24, 40));
}

}  // namespace
}  // namespace brindle::app
