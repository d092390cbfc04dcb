/*
 * Checks the main window's size and position against a table of DPI values and work areas. The
 * size scales from 1100 by 720 at 96 DPI, is capped at 94% of the work area and centred in it;
 * without a usable area the scaled size stands and the position stays empty.
 */
#include "app/state/window_geometry.h"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

TEST(MainWindowGeometry, ScalesFitsAndCentres) {
    struct Case {
        const char* name;
        int dpi;
        std::optional<WorkArea> area;
        std::optional<int> x, y;
        int width, height;
    };
    // At 120 DPI the width is 1100 * 120 / 96 = 1375 and x is (3840 - 1375) / 2 = 1232.5, cut to
    // 1232. For the 1001-wide area, 94% is 940.94, cut to 940. The area's own corner is added
    // last: -1920 + 410 = -1510.
    const Case cases[] = {
        {"fits at 96 DPI", 96, WorkArea{0, 0, 1920, 1040}, 410, 160, 1100, 720},
        {"shrunk to 94% of a small area", 96, WorkArea{0, 0, 1000, 600}, 30, 18, 940, 564},
        {"94% truncates", 96, WorkArea{0, 0, 1001, 601}, 30, 18, 940, 564},
        {"odd margin truncates", 96, WorkArea{0, 0, 1921, 1041}, 410, 160, 1100, 720},
        {"area off the origin", 96, WorkArea{-1920, 40, 0, 1080}, -1510, 200, 1100, 720},
        {"144 DPI", 144, WorkArea{0, 0, 3840, 2080}, 1095, 500, 1650, 1080},
        {"half a pixel at 120 DPI truncates", 120, WorkArea{0, 0, 3840, 2160}, 1232, 630, 1375, 900},
        {"no work area", 96, std::nullopt, std::nullopt, std::nullopt, 1100, 720},
        {"no work area at 144 DPI", 144, std::nullopt, std::nullopt, std::nullopt, 1650, 1080},
        {"empty work area", 96, WorkArea{0, 0, 0, 0}, std::nullopt, std::nullopt, 1100, 720},
        {"inverted width", 96, WorkArea{500, 0, 100, 600}, std::nullopt, std::nullopt, 1100, 720},
        {"inverted height", 96, WorkArea{0, 600, 800, 600}, std::nullopt, std::nullopt, 1100, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowGeometry g = mainWindowGeometry(c.dpi, c.area);
        EXPECT_EQ(g.x, c.x);
        EXPECT_EQ(g.y, c.y);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
    }
}

}  // namespace
}  // namespace brindle::app
