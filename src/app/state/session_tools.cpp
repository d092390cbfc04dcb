#include "app/state/session_tools.h"

namespace brindle::app {

namespace {
constexpr std::int64_t vkTab = 0x09, vkControl = 0x11, vkAlt = 0x12, vkPrintScreen = 0x2C, vkDelete = 0x2E,
                       vkLeftWin = 0x5B, vkF4 = 0x73;

std::vector<std::int64_t> chord(RemoteShortcut shortcut) {
    switch (shortcut) {
        case RemoteShortcut::ctrlAltDel: return {vkControl, vkAlt, vkDelete};
        case RemoteShortcut::altTab: return {vkAlt, vkTab};
        case RemoteShortcut::win: return {vkLeftWin};
        case RemoteShortcut::printScreen: return {vkPrintScreen};
        case RemoteShortcut::altF4: return {vkAlt, vkF4};
    }
    return {};
}
}  // namespace

std::string sessionHint(const ViewOnly& viewOnly, std::string_view hostName, bool fullScreen) {
    std::string what = "Keyboard and mouse go to the remote PC";
    if (viewOnly.byHost)
        what = std::string(hostName.empty() ? std::string_view("The remote PC") : hostName) + " lets you view only";
    else if (viewOnly.chosen)
        what = "View only: your keyboard and mouse stay on this PC";
    return what + (fullScreen ? "  ·  F11 exits full screen" : "  ·  F11 full screen");
}

std::string cardStateLabel(std::string_view label, const config::TrustedDevice& host) {
    return viewsOnly(host) ? std::string(label) + " · View only" : std::string(label);
}

std::vector<protocol::InputEvent> shortcutKeys(RemoteShortcut shortcut) {
    const std::vector<std::int64_t> keys = chord(shortcut);
    std::vector<protocol::InputEvent> events;
    for (std::int64_t vk : keys) events.push_back({protocol::InputKind::key, 0, 0, 0, true, vk});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        events.push_back({protocol::InputKind::key, 0, 0, 0, false, *it});
    return events;
}

SessionTools layoutSessionTools(int right, Scale s, int minLeft) {
    SessionTools t;
    const int top = (s(40) - s(28)) / 2;
    t.keysMenu = sizedRect(right - s(76), top, s(76), s(28));
    t.grabShown = t.keysMenu.left - s(12) - s(148) - s(12) - s(112) >= minLeft;
    int x = t.keysMenu.left;
    if (t.grabShown) {
        t.grabToggle = sizedRect(x - s(12) - s(148), top, s(148), s(28));
        x = t.grabToggle.left;
    }
    t.viewOnlyShown = x - s(12) - s(112) >= minLeft;
    if (t.viewOnlyShown) {
        t.viewOnlyToggle = sizedRect(x - s(12) - s(112), top, s(112), s(28));
        x = t.viewOnlyToggle.left;
    }
    t.left = x;
    return t;
}

}  // namespace brindle::app
