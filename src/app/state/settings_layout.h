#pragma once
// The settings window: a fixed 500 × 460 (scaled) client area.
#include "app/state/geometry.h"
#include "app/state/scale.h"

namespace brindle::app {

struct SettingsLayout {
    int clientWidth = 0, clientHeight = 0;
    Rect title, incomingLabel, hostStatus;
    Rect portBox, listenButton;
    Rect startListeningToggle, startWithSystemToggle;
    Rect relayLabel, relayBox, doneButton;
};

SettingsLayout layoutSettingsWindow(Scale s);

inline constexpr int settingsEditInset = 12;  // S(12) inside both field boxes
inline constexpr int portEditMaxLength = 5;

}  // namespace brindle::app
