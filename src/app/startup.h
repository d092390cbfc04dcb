#pragma once
// The steps of start-up that main() strings together, kept apart so they can be tested.
#include <QString>
#include <QWidget>
#include <memory>

#include "app/app_mode.h"
#include "app/window_geometry.h"
#include "core/base/error.h"
#include "core/config/app_config.h"

namespace brindle::app {

// What the saved settings and the mode ask for once the window is up.
struct StartupActions {
    bool enableAutoStart = false;
    bool autoListen = false;
    friend bool operator==(const StartupActions&, const StartupActions&) = default;
};
StartupActions startupActions(const config::AppConfig& config, AppMode mode);

// The main window's first size and place on the primary screen.
WindowGeometry primaryScreenWindowGeometry();
void applyGeometry(QWidget& window, const WindowGeometry& geometry);

// Kiosk stays hidden, background starts minimised, otherwise the window is shown.
void showInitially(QWidget& window, AppMode mode);

// A modal error box titled "Startup error".
void showStartupError(const QString& text);

}  // namespace brindle::app
