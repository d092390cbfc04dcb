#include "app/brindle_app.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <type_traits>
#include <variant>

#include "app/state/address_book.h"
#include "app/state/window_geometry.h"
#include "app/ui/brand_icon.h"
#include "app/ui/connector.h"
#include "app/ui/desktop.h"
#include "app/ui/file_wiring.h"
#include "app/ui/listen_control.h"
#include "app/ui/main_window.h"
#include "app/ui/tray_icon.h"
#include "core/engine/remote_engine.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"

namespace brindle::app {

BrindleApp::BrindleApp(AppMode mode)
    : mode_(mode),
      state_([this](const std::string& id) {
                 if (!local_ || !local_->store) return std::string();
                 auto device = local_->store->FindTrusted(id, config::DeviceRole::host);
                 return device ? displayName(*device) : std::string();
             }),
      theme_(screenDpi()),
      bridge_(state_) {}

BrindleApp::~BrindleApp() {
    // Everything that runs beside the UI thread ends first: background tasks hold pointers to
    // the windows they report to. Then the windows (their queued reports go with them), then
    // the engine, whose callbacks write the state declared before it.
    channel_.reset();
    inputQueue_.close();
    if (inputWorker_.joinable()) inputWorker_.join();
    if (engine_) engine_->Close();
    tasks_.waitAll();
    desktop_.reset();
    engine_.reset();
}

void BrindleApp::startupError(const QString& text) {
    showMessageBox(nullptr, text, QStringLiteral("Startup error"), BoxIcon::error, BoxButtons::ok);
}

bool BrindleApp::start() {
    auto local = frontend::openLocalStore();
    if (!local) {
        startupError(QStringLiteral("Corvanel Brindle could not open its protected local identity.\n\n") +
                     QString::fromStdString(local.error().message()));
        return false;
    }
    local_ = std::move(*local);
    config::ConfigStore& store = *local_->store;
    if (mode_.kioskMode) {
        // An unattended PC must come back listening after every restart; a failed save only
        // costs that on the next start.
        (void)store.SetStartListening(true);
        (void)store.SetStartWithWindows(true);
    }

    auto wiring = frontend::wireEngine(frontend::MediaChoice::screenIfAny);
    if (!wiring) {
        startupError(QString::fromStdString(wiring.error().message()));
        return false;
    }
    wiring_ = std::move(*wiring);
    engine::EngineCallbacks callbacks = bridge_.callbacks();
    // The window words failures for people; the engine's exact lines go to the log.
    callbacks.Event = [onEvent = std::move(callbacks.Event)](const engine::EngineEvent& e) {
        if (const auto* h = std::get_if<engine::HostEvent>(&e)) qInfo("host: %s", h->text.c_str());
        if (const auto* c = std::get_if<engine::ClientEvent>(&e)) qInfo("client: %s", c->text.c_str());
        if (const auto* t = std::get_if<engine::TransferEvent>(&e); t && t->state != engine::TransferState::running)
            qInfo("%s: %s", t->incoming ? "received" : "sent", t->text.c_str());
        if (const auto* dropped = std::get_if<engine::InputDropped>(&e))
            qInfo("host: input from %s dropped: it may only view this PC", dropped->peerName.c_str());
        // What crosses the clipboard, as the command line prints it.
        std::visit(
            [](const auto& news) {
                using News = std::decay_t<decltype(news)>;
                if constexpr (std::is_same_v<News, engine::ClipboardReceived> ||
                              std::is_same_v<News, engine::ClipboardSent> || std::is_same_v<News, engine::ClipboardRefused>)
                    qInfo("%s: %s", news.asHost ? "host" : "client", news.text.c_str());
            },
            e);
        if (onEvent) onEvent(e);
    };
    engine::EngineDeps deps = wiring_->deps();
    deps.asksUser = true;  // the main window's banner answers
    // A lost session with a trusted host comes back by itself, under the window's overlay.
    deps.reconnect.enabled = true;
    auto created = engine::RemoteEngine::NewRemoteEngine(store, std::move(callbacks), std::move(deps));
    if (!created) {
        startupError(QString::fromStdString(created.error().message()));
        return false;
    }
    engine_ = std::move(*created);

    ctx_ = std::unique_ptr<AppContext>(new AppContext{theme_, &store, engine_.get(), state_, bridge_, tasks_,
                                                      inputQueue_, mode_});
    ctx_->setAutoStart = [kiosk = mode_.kioskMode](bool enable) { return platform::setAutoStart(enable, kiosk); };
    // The file controls ask the engine; its transfer news feeds their model.
    wireFileActions(*ctx_, *engine_, bridge_);

    if (mode_.kioskMode) {
        // Hidden from the start, so closing a dialog must not count as closing the last window.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    desktop_ = std::make_unique<Desktop>(*ctx_);
    MainWindow& main = desktop_->main();
    const QScreen* screen = QGuiApplication::primaryScreen();
    std::optional<WorkArea> work;
    if (screen) {
        const QRect r = screen->availableGeometry();
        work = WorkArea{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    }
    const WindowGeometry geometry = mainWindowGeometry(theme_.dpi(), work);
    main.resize(geometry.width, geometry.height);
    if (geometry.x && geometry.y) main.move(*geometry.x, *geometry.y);
    main.winId();
    if (!main.windowHandle() || !main.windowHandle()->handle()) {
        startupError(QStringLiteral("Windows could not create the application window."));
        return false;
    }
    main.relayoutMainWindow();

    inputWorker_ = std::jthread([this] {
        input::runInputWorker(inputQueue_, [this](const protocol::InputEvent& e) { (void)engine_->SendInput(e); });
    });
    engine_->StartPresenceLoop();
    desktop_->tray().addTrayIcon();
    channel_ = std::make_unique<InstanceChannel>([this] { TrayIcon::showMainWindow(&desktop_->main()); });

    switch (firstShow(mode_)) {
        case FirstShow::hidden: break;
        case FirstShow::minimized: main.showMinimized(); break;
        case FirstShow::shown: main.show(); break;
    }

    const StartupActions actions = startupActions(store.Snapshot(), mode_);
    // The start-up registration is best effort and may run a child process.
    if (actions.enableAutoStart)
        tasks_.run([set = ctx_->setAutoStart] { (void)set(true); });
    if (actions.autoListen) {
        // Once the loop runs, as the windows are not shown before.
        QMetaObject::invokeMethod(&main, [this] {
            desktop_->listen().autoListen();
            desktop_->main().updateControls();
        }, Qt::QueuedConnection);
    }
    if (actions.autoReconnect) desktop_->connector().armAutoReconnect(store.PinnedHost());
    main.updateControls();
    return true;
}

int BrindleApp::run() { return QApplication::exec(); }

int runDesktopProgram(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const AppMode mode = parseAppMode(args);
    // The layout does its own DPI scaling with whole-pixel rounding; Qt must not scale again.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    if (!platform::acquireSingleInstance()) {
        // The running copy shows its window; it may be hidden in kiosk mode with no tray.
        QCoreApplication probe(argc, argv);
        (void)InstanceChannel::askRunningInstanceToShow();
        return 0;
    }
    QApplication qtApp(argc, argv);
    QApplication::setWindowIcon(brandIcon());
    BrindleApp app(mode);
    if (!app.start()) return 0;
    app.run();
    return 0;
}

}  // namespace brindle::app
