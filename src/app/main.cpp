// The desktop program: host and controller in one window.
#include <QApplication>
#include <QStringList>

#include "app/app_mode.h"
#include "app/app_state.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "platform/platform.h"

using namespace brindle;
using namespace brindle::app;

int main(int argc, char** argv) {
    // Read before QApplication takes out the options it recognises.
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const AppMode mode = parseAppMode(args);

    // A second copy leaves quietly; the first one is already on screen or in the tray.
    if (!platform::acquireSingleInstance()) return 0;

    // This thread is the UI thread: the application object and every window live on it.
    // Qt 6 is per-monitor DPI aware by default, so there is nothing to switch on.
    QApplication qtApp(argc, argv);

    auto local = openLocalStore();
    if (!local) {
        showStartupError(QStringLiteral("Corvanel Brindle could not open its protected local identity.\n\n") +
                         QString::fromStdString(local.error().message()));
        return 0;
    }
    ConfigStore& store = *local->store;

    if (mode.kioskMode) {
        // An unattended PC must come back listening after every restart; a failed save only
        // costs that on the next start.
        (void)store.SetStartListening(true);
        (void)store.SetStartWithWindows(true);
    }

    // Paint scheduling arrives with the remote view.
    AppState state;
    // ENGINE SEAM: the engine is created here from state.callbacks() once it exists.

    if (mode.kioskMode) {
        // Hidden from the start, so a closing dialog must not count as the last window.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    const WindowGeometry geometry = primaryScreenWindowGeometry();
    MainWindow window(mode.kioskMode, &state);
    applyGeometry(window, geometry);
    if (!window.createNativeWindow()) {
        showStartupError(QStringLiteral("Windows could not create the application window."));
        return 0;
    }

    showInitially(window, mode);

    const StartupActions actions = startupActions(store.Snapshot(), mode);
    if (actions.enableAutoStart) (void)setAutoStart(true);
    if (actions.autoListen) state.post(msgAutoListen);

    qtApp.exec();
    return 0;
}
