#pragma once
// The steps of start-up that main() strings together, kept apart so they can be tested.
#include <QString>
#include <QWidget>
#include <memory>

#include "app/app_mode.h"
#include "app/window_geometry.h"
#include "core/base/error.h"
#include "core/config/config_store.h"
#include "core/config/key_protector.h"

namespace brindle::app {

// The store with the protector it borrows; members are destroyed store first.
struct LocalStore {
    std::unique_ptr<KeyProtector> protector;
    std::unique_ptr<ConfigStore> store;
};

// The store in the user's application-data folder, protected for this user account.
Result<LocalStore> openLocalStore();

// What the saved settings and the mode ask for once the window is up.
struct StartupActions {
    bool enableAutoStart = false;
    bool autoListen = false;
    friend bool operator==(const StartupActions&, const StartupActions&) = default;
};
StartupActions startupActions(const AppConfig& config, AppMode mode);

// Registers (or removes) the program for start at sign-in. Not wired to the system yet.
Status setAutoStart(bool on);

// The main window's first size and place on the primary screen.
WindowGeometry primaryScreenWindowGeometry();
void applyGeometry(QWidget& window, const WindowGeometry& geometry);

// Kiosk stays hidden, background starts minimised, otherwise the window is shown.
void showInitially(QWidget& window, AppMode mode);

// A modal error box titled "Startup error".
void showStartupError(const QString& text);

}  // namespace brindle::app
