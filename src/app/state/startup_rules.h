#pragma once
// What the command line and the saved settings ask of start-up.
#include <string>
#include <vector>

#include "core/config/app_config.h"

namespace brindle::app {

struct AppMode {
    bool kioskMode = false;       // unattended: no window shown, always listening
    bool backgroundMode = false;  // start minimised
    friend bool operator==(const AppMode&, const AppMode&) = default;
};

// args[0] is the program; flags match after trimming and lower-casing, others are ignored.
AppMode parseAppMode(const std::vector<std::string>& args);

// What the saved settings and the mode ask for once the window is up.
struct StartupActions {
    bool enableAutoStart = false;
    bool autoListen = false;
    // Dial the pinned host again, unless the user ended its session on purpose last time.
    bool autoReconnect = false;
    friend bool operator==(const StartupActions&, const StartupActions&) = default;
};
StartupActions startupActions(const config::AppConfig& config, AppMode mode);

// How the main window first appears.
enum class FirstShow { shown, minimized, hidden };
FirstShow firstShow(AppMode mode);

}  // namespace brindle::app
