/*
 * Computes the main window's first size and position: the size is scaled by DPI, then limited and
 * centred when a usable work area is known.
 */
#include "app/state/window_geometry.h"

#include <algorithm>

namespace brindle::app {

WindowGeometry mainWindowGeometry(int dpi, std::optional<WorkArea> workArea) {
    // 64-bit so an absurd DPI cannot overflow; C++ division truncates toward zero as wanted.
    const long long d = dpi;
    // Adding half of 96 rounds to the nearest pixel: at 97 DPI the height is 727.5 and becomes
    // 728.
    const long long wantW = (1100 * d + 48) / 96;
    const long long wantH = (720 * d + 48) / 96;
    WindowGeometry g;
    // An empty or inverted area counts as none, leaving x and y unset.
    if (workArea && workArea->left < workArea->right && workArea->top < workArea->bottom) {
        const long long aw = static_cast<long long>(workArea->right) - workArea->left;
        const long long ah = static_cast<long long>(workArea->bottom) - workArea->top;
        // Each side is limited on its own, so the proportions may change.
        const long long w = std::min(wantW, aw * 94 / 100);
        const long long h = std::min(wantH, ah * 94 / 100);
        g.width = static_cast<int>(w);
        g.height = static_cast<int>(h);
        g.x = static_cast<int>(workArea->left + (aw - w) / 2);
        g.y = static_cast<int>(workArea->top + (ah - h) / 2);
    } else {
        g.width = static_cast<int>(wantW);
        g.height = static_cast<int>(wantH);
    }
    return g;
}

}  // namespace brindle::app
