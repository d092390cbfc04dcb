#pragma once
// The settings window: a fixed client area, 500 (scaled) wide; below the relay field the
// trusted PCs section (its label, the Ask, secure pairing and "Share clipboard" toggles and a
// list of three rows)
// before "Done".
#include "app/state/geometry.h"
#include "app/state/scale.h"

namespace brindle::app {

struct SettingsLayout {
    int clientWidth = 0, clientHeight = 0;
    Rect title, incomingLabel, hostStatus;
    Rect portBox, listenButton;
    Rect startListeningToggle, startWithSystemToggle;
    Rect relayLabel, revealLink, relayBox;
    Rect trustedLabel, askToggle, securePairingToggle, trustedList;
    Rect shareClipboardToggle;  // below the secure pairing toggle
    Rect doneButton;
};

inline constexpr int trustedRowHeight = 40;  // S(40) a row of the trusted PCs list
inline constexpr int trustedRowsShown = 3;
inline constexpr int trustedToggleWidth = 172;  // S(172) for a row's "May control this PC" switch

SettingsLayout layoutSettingsWindow(Scale s);

inline constexpr int settingsEditInset = 12;  // S(12) inside both field boxes
inline constexpr int portEditMaxLength = 5;

}  // namespace brindle::app
