#pragma once
// The session toolbar's own tools: "View only" (the user's switch and the host's word), the
// keyboard grab ("Send shortcuts") and the keys menu, whose entries go to the remote PC as
// the key presses the host's injector knows.
#include <string>
#include <string_view>
#include <vector>

#include "app/state/geometry.h"
#include "app/state/scale.h"
#include "core/config/app_config.h"
#include "core/protocol/input_event.h"

namespace brindle::app {

// Whether this PC's input goes to the remote PC.
struct ViewOnly {
    bool chosen = false;  // the user's "View only" switch
    bool byHost = false;  // the host lets this PC view only; the switch is locked on
    bool on() const { return chosen || byHost; }
    friend bool operator==(const ViewOnly&, const ViewOnly&) = default;
};

// The toolbar's hint: what happens to the keyboard and mouse, and how F11 acts.
std::string sessionHint(const ViewOnly& viewOnly, std::string_view hostName, bool fullScreen);
// A card's state label, marked when this PC only views that host.
std::string cardStateLabel(std::string_view label, const config::TrustedDevice& host);
// Whether the host's card is marked view only: the user's choice or the host's last word.
inline bool viewsOnly(const config::TrustedDevice& host) { return host.ViewOnly || host.ViewOnlyByHost; }

// The keys menu's entries, in menu order.
enum class RemoteShortcut { ctrlAltDel, altTab, win, printScreen, altF4 };
struct ShortcutEntry {
    RemoteShortcut shortcut;
    const char* label;
};
inline constexpr ShortcutEntry kRemoteShortcuts[] = {
    {RemoteShortcut::ctrlAltDel, "Ctrl+Alt+Del"}, {RemoteShortcut::altTab, "Alt+Tab"},
    {RemoteShortcut::win, "Win"},                 {RemoteShortcut::printScreen, "Print Screen"},
    {RemoteShortcut::altF4, "Alt+F4"},
};
// Presses in order, then releases in reverse, by Windows virtual key. A Windows host does not
// start its secure attention screen from injected Ctrl+Alt+Del (that takes SendSAS); it sees
// the keys all the same.
std::vector<protocol::InputEvent> shortcutKeys(RemoteShortcut shortcut);

// Where the tools sit: right to left from `right` (the left edge of the control to their
// right, less the gap): the keys menu, the "Send shortcuts" switch, then "View only". A bar too
// narrow to keep them right of `minLeft` drops "Send shortcuts" first, then "View only".
struct SessionTools {
    Rect keysMenu, grabToggle, viewOnlyToggle;
    bool grabShown = true, viewOnlyShown = true;
    int left = 0;  // the leftmost x they take, for whatever goes left of them
};
SessionTools layoutSessionTools(int right, Scale s, int minLeft = 0);

}  // namespace brindle::app
