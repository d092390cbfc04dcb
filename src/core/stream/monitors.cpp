#include "core/stream/monitors.h"

namespace brindle::stream {

const Monitor* primaryMonitor(const std::vector<Monitor>& monitors) {
    for (const Monitor& m : monitors)
        if (m.primary) return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

Rect monitorArea(const std::vector<Monitor>& monitors, const Rect& desktop, const MonitorChoice& choice) {
    auto clipped = [&](const Rect& r) {
        if (isEmpty(desktop)) return r;
        const Rect in = intersect(r, desktop);
        // A monitor wholly off the desktop (a stale report) shows the desktop rather than nothing.
        return isEmpty(in) ? desktop : in;
    };
    if (choice.all) return desktop;
    if (!choice.name.empty())
        for (const Monitor& m : monitors)
            if (m.name == choice.name && !isEmpty(m.area)) return clipped(m.area);
    const Monitor* primary = primaryMonitor(monitors);
    if (primary == nullptr || isEmpty(primary->area)) return desktop;
    return clipped(primary->area);
}

}  // namespace brindle::stream
