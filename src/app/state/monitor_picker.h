#pragma once
// The session toolbar's monitor picker: the host's monitors as it last told them and what this
// controller chose. Shown only when the host has more than one monitor.
#include <string>
#include <vector>

#include "core/protocol/monitor_list.h"

namespace brindle::app {

struct MonitorPicker {
    std::vector<protocol::MonitorEntry> monitors;  // the host's newest list
    std::string chosen;  // an id, "all", or empty: the primary (what a host shows untold)
    friend bool operator==(const MonitorPicker&, const MonitorPicker&) = default;
};

// A new list from the host. A choice the list no longer holds is the primary again, as on the
// host.
MonitorPicker withMonitors(MonitorPicker picker, std::vector<protocol::MonitorEntry> monitors);
bool pickerShown(const MonitorPicker& picker);

struct MonitorMenuItem {
    std::string id;    // what ChooseMonitor takes
    std::string text;  // "DP-1 · 1920 × 1080 · primary", "All monitors"
    bool checked = false;
};
// Each monitor in the host's order, then "All monitors".
std::vector<MonitorMenuItem> monitorMenu(const MonitorPicker& picker);
// The button's text: what is shown now.
std::string pickerLabel(const MonitorPicker& picker);

}  // namespace brindle::app
