#include "app/state/monitor_picker.h"

#include <algorithm>

#include "core/base/text.h"

namespace brindle::app {
namespace {

constexpr const char* kAll = "All monitors";

// The id shown as chosen: the primary's when nothing (or nothing known) was chosen.
std::string shownId(const MonitorPicker& p) {
    if (!p.chosen.empty()) return p.chosen;
    for (const auto& m : p.monitors)
        if (m.primary) return m.id;
    return p.monitors.empty() ? std::string() : p.monitors.front().id;
}

std::string nameOf(const protocol::MonitorEntry& m, std::size_t index) {
    // A host's name is its own choice: shown only as printable text, and never empty.
    const std::string name = printableText(m.name, protocol::kMaxMonitorNameLength);
    return name.empty() ? "Monitor " + std::to_string(index + 1) : name;
}

}  // namespace

MonitorPicker withMonitors(MonitorPicker picker, std::vector<protocol::MonitorEntry> monitors) {
    picker.monitors = std::move(monitors);
    if (picker.chosen != protocol::kAllMonitors &&
        std::none_of(picker.monitors.begin(), picker.monitors.end(),
                     [&](const auto& m) { return m.id == picker.chosen; }))
        picker.chosen.clear();
    return picker;
}

bool pickerShown(const MonitorPicker& picker) { return picker.monitors.size() > 1; }

std::vector<MonitorMenuItem> monitorMenu(const MonitorPicker& picker) {
    std::vector<MonitorMenuItem> items;
    const std::string shown = shownId(picker);
    for (std::size_t i = 0; i < picker.monitors.size(); ++i) {
        const auto& m = picker.monitors[i];
        std::string text = nameOf(m, i) + " · " + std::to_string(m.width) + " × " + std::to_string(m.height);
        if (m.primary) text += " · primary";
        items.push_back({m.id, std::move(text), m.id == shown});
    }
    items.push_back({std::string(protocol::kAllMonitors), kAll, shown == protocol::kAllMonitors});
    return items;
}

std::string pickerLabel(const MonitorPicker& picker) {
    const std::string shown = shownId(picker);
    if (shown == protocol::kAllMonitors) return kAll;
    for (std::size_t i = 0; i < picker.monitors.size(); ++i)
        if (picker.monitors[i].id == shown) return nameOf(picker.monitors[i], i);
    return "Monitor";
}

}  // namespace brindle::app
