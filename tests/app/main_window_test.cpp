/*
 * Drives a MainWindow tied to an AppState to check how messages posted through the state reach the
 * window's handler, and what closing does to the event loop in normal and kiosk mode. The tests
 * call qtApp() first, since Qt widgets need an application object. Message tests deliver the queue
 * by hand with sendPostedEvents; close tests run a real event loop.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <thread>

#include "app/qt_app.h"

namespace brindle::app {
namespace {

using testing::qtApp;

TEST(MainWindow, EngineMessagesArriveOnTheUIThreadInOrder) {
    qtApp();
    AppState state;
    MainWindow window(false, &state);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Corvanel Brindle 0.6.2"));
    std::vector<std::uint32_t> got;
    std::vector<std::thread::id> threads;
    window.setMessageHandler([&](std::uint32_t m) {
        got.push_back(m);
        threads.push_back(std::this_thread::get_id());
    });

    std::thread engine([cb = state.callbacks()] {
        cb.Status("host", "Connections are off");
        cb.TrustedChanged();
        cb.ClientConnection(false, "");
    });
    engine.join();
    EXPECT_TRUE(got.empty()) << "delivered outside the event loop";
    QCoreApplication::sendPostedEvents(&window);

    // Three callbacks make four messages: the ended connection posts msgSessionClosed and then a
    // refresh of its own.
    EXPECT_EQ(got, (std::vector<std::uint32_t>{msgRefreshUI, msgTrustedChanged, msgSessionClosed, msgRefreshUI}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MainWindow, PostsAfterTheWindowIsGoneAreDropped) {
    qtApp();
    AppState state;
    {
        MainWindow window(false, &state);
        state.post(msgRefreshUI);  // pending when the window goes
    }
    state.post(msgAutoListen);
    // The state outlives its window, so messages sent now have no target. Getting to the end
    // without a crash is the whole check.
    state.callbacks().Status("host", "Listening");
    QCoreApplication::sendPostedEvents();
    SUCCEED();
}

struct CloseOutcome {
    int exitCode;
    bool lastWindowClosed;
};

// Closes the window from inside the event loop. Qt announces the last window closing at once
// and quits later, so the loop is left with 7 after the close unless `expectQuit`.
CloseOutcome closeInsideEventLoop(MainWindow& window, bool expectQuit) {
    window.show();
    bool lastClosed = false;
    QMetaObject::Connection c =
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { lastClosed = true; });
    // A zero timer fires only once exec() is running; an exit() called before the loop starts
    // would have no effect.
    QTimer::singleShot(0, &window, [&window, expectQuit] {
        window.close();
        if (!expectQuit) QCoreApplication::exit(7);
    });
    // Bounds the test if the quit never comes.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // The guard's 99 differs from both expected codes, 0 for a real quit and 7 for a loop left by
    // hand, so a missing quit shows up in the result.
    guard.start(60000);
    const int rc = QCoreApplication::exec();
    // The lambda refers to the local lastClosed while qApp lives on, so the connection must be cut
    // before returning.
    QObject::disconnect(c);
    return {rc, lastClosed};
}

TEST(MainWindow, ClosingQuitsTheApplication) {
    qtApp();
    AppState state;
    MainWindow window(false, &state);
    const CloseOutcome out = closeInsideEventLoop(window, true);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(out.lastWindowClosed);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, ClosingInKioskModeOnlyHides) {
    qtApp();
    AppState state;
    MainWindow window(true, &state);
    const CloseOutcome out = closeInsideEventLoop(window, false);
    EXPECT_EQ(out.exitCode, 7);
    EXPECT_FALSE(out.lastWindowClosed) << "closing would have ended the program";
    EXPECT_FALSE(window.isVisible());
    // Still the live target for engine messages.
    int delivered = 0;
    window.setMessageHandler([&](std::uint32_t) { delivered++; });
    // Posted after the close: a hidden kiosk window must still receive it, unlike a destroyed one.
    state.post(msgAutoListen);
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace brindle::app
