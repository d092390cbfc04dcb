#include "app/state/session_layout.h"

#include <algorithm>

namespace brindle::app {

int sessionBarHeight(Scale s) { return s(40); }

SessionLayout layoutSessionWindow(int clientWidth, int clientHeight, bool fullScreen, bool toolbarRevealed, Scale s) {
    SessionLayout l;
    const int right = clientWidth;
    const int buttonTop = (s(40) - s(28)) / 2;
    l.disconnectButton = sizedRect(right - s(12) - s(108), buttonTop, s(108), s(28));
    l.fullScreenButton = sizedRect(right - s(12) - s(108) - s(8) - s(124), buttonTop, s(124), s(28));
    l.connectionButton = sizedRect(l.fullScreenButton.left - s(8) - s(112), buttonTop, s(112), s(28));
    l.toolbar = makeRect(0, 0, right, sessionBarHeight(s));
    if (!fullScreen) {
        l.toolbarVisible = true;
        l.view = makeRect(0, sessionBarHeight(s), right, std::max(sessionBarHeight(s), clientHeight));
    } else {
        l.toolbarVisible = toolbarRevealed;
        l.view = makeRect(0, 0, right, clientHeight);
    }
    return l;
}

Rect monitorPickerRect(const SessionLayout& l, int right, Scale s) {
    const int w = s(kMonitorPickerWidth);
    return sizedRect(right - w, l.fullScreenButton.top, w, rectHeight(l.fullScreenButton));
}

ToolbarChange fullscreenToolbarHover(int y, bool revealed, Scale s) {
    // The two thresholds differ so the bar does not flicker: at 96 DPI it appears at y = 2 or less
    // and hides only beyond 88, well below its own 40 pixels.
    if (!revealed) return y <= s(2) ? ToolbarChange::reveal : ToolbarChange::none;
    return y > s(40) + s(48) ? ToolbarChange::hide : ToolbarChange::none;
}

SessionBarText layoutSessionBarText(int right, int bottom, int nameTextWidth, Scale s, int extraControls) {
    SessionBarText t;
    t.dotRadius = s(4);
    t.dotX = s(16) + s(4);
    t.dotY = bottom / 2;
    const int start = s(16) + 2 * s(4) + s(10);
    const int limit = right - (s(16) + s(112) + s(8) + s(124) + s(8) + s(108) + s(12)) - extraControls;
    t.name = makeRect(start, 0, std::min(limit, start + nameTextWidth), bottom);
    t.hint = makeRect(t.name.right + s(14), 0, limit, bottom);
    return t;
}

Rect sessionInitialPlacement(const Rect& work) {
    // A 1920 × 1040 work area gives 1689 × 936, centred at offsets 115 and 52.
    const long long w = static_cast<long long>(rectWidth(work)) * 88 / 100;
    const long long h = static_cast<long long>(rectHeight(work)) * 90 / 100;
    const int x = work.left + static_cast<int>((rectWidth(work) - w) / 2);
    const int y = work.top + static_cast<int>((rectHeight(work) - h) / 2);
    return sizedRect(x, y, static_cast<int>(w), static_cast<int>(h));
}

Rect sessionRestoreRect(const Rect& saved) { return isEmpty(saved) ? makeRect(80, 80, 1360, 860) : saved; }

SessionMinimum sessionWindowMinimum(Scale s) { return {s(520), s(360)}; }
SessionMinimum sessionWindowInitialSize(Scale s) { return {s(1280), s(800)}; }

}  // namespace brindle::app
