#pragma once
// Where the main window first appears: 1100 x 720 at 96 DPI, scaled with the DPI, shrunk to
// fit 94% of the work area and centred in it.
#include <optional>

namespace brindle::app {

// Edges as the desktop reports them: right and bottom are one past the last pixel.
struct WorkArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct WindowGeometry {
    std::optional<int> x;  // both empty: let the window manager place the window
    std::optional<int> y;
    int width = 0;
    int height = 0;
};

WindowGeometry mainWindowGeometry(int dpi, std::optional<WorkArea> workArea);

}  // namespace brindle::app
