/*
 * Checks how the host's monitor list and the viewer's choice become a menu and a label. A list
 * goes in through withMonitors, which returns a new picker and carries over the earlier choice if
 * it still holds. The menu, the label and the visibility are then read from that picker alone.
 */
#include <gtest/gtest.h>

#include "app/state/monitor_picker.h"

namespace brindle::app {
namespace {

using protocol::MonitorEntry;

// The primary is second on purpose: falling back to the primary can then be told from falling back
// to the first entry.
const std::vector<MonitorEntry> kTwo = {{"1", "DP-1", 0, 0, 2560, 1440, false}, {"2", "HDMI-1", 2560, 0, 1920, 1080, true}};

TEST(MonitorPicker, ListsEachMonitorWithItsSizeThePrimaryMarkedThenAll) {
    MonitorPicker p = withMonitors({}, kTwo);
    EXPECT_TRUE(pickerShown(p));
    const auto items = monitorMenu(p);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "DP-1 · 2560 × 1440");
    EXPECT_EQ(items[1].text, "HDMI-1 · 1920 × 1080 · primary");
    EXPECT_EQ(items[2].text, "All monitors");
    EXPECT_EQ(items[2].id, "all");
    // Nothing chosen: the host shows its primary, and so does the picker.
    EXPECT_FALSE(items[0].checked);
    EXPECT_TRUE(items[1].checked);
    EXPECT_EQ(pickerLabel(p), "HDMI-1");
}

TEST(MonitorPicker, FollowsTheChoiceAndForgetsOneThatWentAway) {
    struct Case {
        const char* what;
        std::string chosen;
        std::vector<MonitorEntry> next;
        std::string keeps, label;
    };
    // "all" survives a list of one, whereas an ID missing from the new list is cleared and the
    // label returns to the primary. With no monitors the label is plain "Monitor".
    const Case cases[] = {
        {"a monitor that stays", "1", kTwo, "1", "DP-1"},
        {"all monitors", "all", {kTwo[1]}, "all", "All monitors"},
        {"a monitor that went away", "1", {kTwo[1]}, "", "HDMI-1"},
        {"no list at all", "2", {}, "", "Monitor"},
    };
    for (const Case& c : cases) {
        MonitorPicker p = withMonitors({}, kTwo);
        p.chosen = c.chosen;
        p = withMonitors(p, c.next);
        EXPECT_EQ(p.chosen, c.keeps) << c.what;
        EXPECT_EQ(pickerLabel(p), c.label) << c.what;
    }
}

TEST(MonitorPicker, OneMonitorOrNoneHidesItAndNamesAreShownSafely) {
    EXPECT_FALSE(pickerShown(withMonitors({}, {kTwo[0]})));
    EXPECT_FALSE(pickerShown({}));
    MonitorPicker p = withMonitors({}, {{"1", "", 0, 0, 800, 600, true}, {"2", "bad\nname\x1b", 800, 0, 800, 600}});
    const auto items = monitorMenu(p);
    EXPECT_EQ(items[0].text, "Monitor 1 · 800 × 600 · primary");
    // Control characters in a host's name must not reach the menu text.
    EXPECT_EQ(items[1].text.find('\n'), std::string::npos);
    EXPECT_EQ(items[1].text.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace brindle::app
