#pragma once
// The program's windows and their helpers, made in start-up order over one context: the main
// window (with the address book), the session window, the settings window and the tray icon.
#include <memory>

#include "app/ui/app_context.h"

namespace brindle::app {

class Desktop {
public:
    // Creates every window hidden and wires the engine's messages to them.
    explicit Desktop(AppContext& ctx);
    ~Desktop();

    UiHub& hub() { return hub_; }
    MainWindow& main() { return *main_; }
    SessionWindow& session() { return *session_; }
    SettingsWindow& settings() { return *settings_; }
    TrayIcon& tray() { return *tray_; }
    Connector& connector() { return *connector_; }
    ListenControl& listen() { return *listen_; }

private:
    UiHub hub_;
    std::unique_ptr<Connector> connector_;
    std::unique_ptr<ListenControl> listen_;
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<SessionWindow> session_;
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<TrayIcon> tray_;
};

}  // namespace brindle::app
