#include "app/state/startup_rules.h"

#include "core/base/text.h"

namespace brindle::app {

AppMode parseAppMode(const std::vector<std::string>& args) {
    AppMode mode;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg(trimSpace(args[i]));
        for (char& c : arg)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (arg == "--kiosk") {
            mode.kioskMode = true;
            mode.backgroundMode = true;
        } else if (arg == "--background") {
            mode.backgroundMode = true;
        }
    }
    return mode;
}

StartupActions startupActions(const config::AppConfig& config, AppMode mode) {
    StartupActions actions;
    actions.enableAutoStart = config.StartWithWindows || mode.kioskMode;
    actions.autoListen = !trimSpace(config.RelayURL).empty() || config.StartListeningOnOpen ||
                         config.StartWithWindows || mode.kioskMode;
    actions.autoReconnect = !config.PinnedHostID.empty() && !config.PinnedHostDisconnected;
    return actions;
}

FirstShow firstShow(AppMode mode) {
    // Kiosk is tested first because parseAppMode sets backgroundMode with it; the other order
    // would give minimized.
    if (mode.kioskMode) return FirstShow::hidden;
    if (mode.backgroundMode) return FirstShow::minimized;
    return FirstShow::shown;
}

}  // namespace brindle::app
