// The desktop program: host and controller in one window.
#include <QApplication>
#include <QStringList>

#include <thread>

#include "app/app_mode.h"
#include "app/app_state.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "core/engine/remote_engine.h"
#include "frontend/engine_wiring.h"
#include "frontend/local_store.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"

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

    auto local = frontend::openLocalStore();
    if (!local) {
        showStartupError(QStringLiteral("Corvanel Brindle could not open its protected local identity.\n\n") +
                         QString::fromStdString(local.error().message()));
        return 0;
    }
    config::ConfigStore& store = *local->store;

    if (mode.kioskMode) {
        // An unattended PC must come back listening after every restart; a failed save only
        // costs that on the next start.
        (void)store.SetStartListening(true);
        (void)store.SetStartWithWindows(true);
    }

    // Paint scheduling arrives with the remote view.
    AppState state;

    auto wiring = frontend::wireEngine(frontend::MediaChoice::screenIfAny);
    if (!wiring) {
        showStartupError(QString::fromStdString(wiring.error().message()));
        return 0;
    }
    auto created = engine::RemoteEngine::NewRemoteEngine(store, state.callbacks(), wiring->deps());
    if (!created) {
        showStartupError(QString::fromStdString(created.error().message()));
        return 0;
    }
    std::unique_ptr<engine::RemoteEngine> engine = std::move(*created);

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

    // Starting to listen may block on the socket; it runs beside the UI thread.
    std::vector<std::jthread> background;
    window.setMessageHandler([&](std::uint32_t message) {
        if (message != msgAutoListen || engine->IsListening()) return;
        int port = static_cast<int>(store.Snapshot().ListenPort);
        background.emplace_back([&state, &engine, port] {
            // A failure shows in the host status line.
            (void)engine->StartListener(port);
            state.post(msgRefreshUI);
        });
    });

    showInitially(window, mode);

    const StartupActions actions = startupActions(store.Snapshot(), mode);
    // The start-up registration is best effort; the settings toggle reports its errors.
    if (actions.enableAutoStart) (void)platform::setAutoStart(true, mode.kioskMode);
    if (actions.autoListen) state.post(msgAutoListen);

    qtApp.exec();
    state.detachWindow();
    engine->Close();
    background.clear();
    engine.reset();
    return 0;
}
