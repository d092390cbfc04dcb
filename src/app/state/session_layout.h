#pragma once
// The session window: a toolbar over the remote view, and full screen on the window's monitor
// with a toolbar that appears when the pointer touches the top edge.
#include "app/state/geometry.h"
#include "app/state/scale.h"

namespace brindle::app {

struct SessionLayout {
    Rect toolbar;  // in the session window's client area
    bool toolbarVisible = true;
    Rect view;
    Rect fullScreenButton, disconnectButton;  // in the toolbar
    Rect connectionButton;  // left of "Full screen"; opens the connection panel
};

int sessionBarHeight(Scale s);
SessionLayout layoutSessionWindow(int clientWidth, int clientHeight, bool fullScreen, bool toolbarRevealed, Scale s);
// The monitor picker's button, the leftmost of the toolbar's buttons: its right edge at `right`.
Rect monitorPickerRect(const SessionLayout& layout, int right, Scale s);
inline constexpr int kMonitorPickerWidth = 168;  // unscaled

// What a pointer move at view height `y` does to the full-screen toolbar.
enum class ToolbarChange { none, reveal, hide };
ToolbarChange fullscreenToolbarHover(int y, bool revealed, Scale s);

// The toolbar's painted parts: the dot, the peer's name (as wide as it needs, up to the
// buttons, and `extraControls` pixels of further controls left of them) and the hint after it.
struct SessionBarText {
    int dotX = 0, dotY = 0, dotRadius = 0;
    Rect name, hint;
};
SessionBarText layoutSessionBarText(int right, int bottom, int nameTextWidth, Scale s, int extraControls = 0);

// First placement: 88 % × 90 % of the work area, centred in it.
Rect sessionInitialPlacement(const Rect& workArea);
// Where leaving full screen puts the window: the saved frame, or a fixed one.
Rect sessionRestoreRect(const Rect& saved);
// Smallest size of the session window.
struct SessionMinimum {
    int width = 0, height = 0;
};
SessionMinimum sessionWindowMinimum(Scale s);
// The session window's first size, before it is placed on a monitor.
SessionMinimum sessionWindowInitialSize(Scale s);

}  // namespace brindle::app
