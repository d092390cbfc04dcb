/*
 * Builds the helpers first and the windows after them, all sharing one hub of plain pointers
 * through which they find each other. The engine's messages are connected last, when every part
 * they may reach exists.
 */
#include "app/ui/desktop.h"

#include "app/ui/address_book_view.h"
#include "app/ui/connector.h"
#include "app/ui/listen_control.h"
#include "app/ui/main_window.h"
#include "app/ui/session_window.h"
#include "app/ui/settings_window.h"
#include "app/ui/tray_icon.h"

namespace brindle::app {

Desktop::Desktop(AppContext& ctx) {
    connector_ = std::make_unique<Connector>(ctx, hub_);
    hub_.connector = connector_.get();
    listen_ = std::make_unique<ListenControl>(ctx, hub_);
    hub_.listen = listen_.get();
    main_ = std::make_unique<MainWindow>(ctx, hub_);
    session_ = std::make_unique<SessionWindow>(ctx, hub_);
    settings_ = std::make_unique<SettingsWindow>(ctx, hub_, main_.get());
    tray_ = std::make_unique<TrayIcon>(main_.get());
    hub_.tray = tray_.get();
    main_->connectMessages();
}

Desktop::~Desktop() {
    // The owned settings window goes with its owner otherwise; gone first, it is not freed twice.
    settings_.reset();
    // Both windows go before the listener and connector objects that they call through the hub.
    session_.reset();
    main_.reset();
    tray_.reset();
    listen_.reset();
    connector_.reset();
}

}  // namespace brindle::app
