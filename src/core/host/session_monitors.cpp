/*
 * Keeps one session's choice of monitor and turns it into the desktop area to capture.
 * prepareCapture refreshes the known monitors, reports a changed list and sets the source's area,
 * while choose resolves an id against that same list. The two may run on different threads, so the
 * choice, the list and the ids are used under the mutex.
 */
#include "core/host/session_monitors.h"

#include <algorithm>

#include "core/base/text.h"

namespace brindle::host {

std::vector<protocol::MonitorEntry> monitorEntries(const std::vector<stream::Monitor>& monitors,
                                                   std::vector<std::pair<std::string, std::string>>& ids,
                                                   int& lastId) {
    std::vector<protocol::MonitorEntry> out;
    for (const stream::Monitor& m : monitors) {
        if (out.size() == protocol::kMaxMonitors) break;
        const Rect& a = m.area;
        // Offsets are widened before taking the absolute value, because the smallest int has no
        // positive counterpart. A monitor skipped here uses up no id.
        if (rectWidth(a) < 1 || rectHeight(a) < 1 || rectWidth(a) > protocol::kMaxMonitorSide ||
            rectHeight(a) > protocol::kMaxMonitorSide || std::abs(std::int64_t{a.left}) > protocol::kMaxMonitorOffset ||
            std::abs(std::int64_t{a.top}) > protocol::kMaxMonitorOffset)
            continue;
        auto known = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == m.name; });
        if (known == ids.end()) known = ids.insert(ids.end(), {m.name, std::to_string(++lastId)});
        const std::string& id = known->second;
        // A second monitor of the same name finds the same id, so only the first is listed.
        if (std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.id == id; })) continue;
        out.push_back({id, printableText(m.name, protocol::kMaxMonitorNameLength), a.left, a.top, rectWidth(a),
                       rectHeight(a), m.primary});
    }
    return out;
}

Rect SessionMonitors::choose(std::string_view id, const Rect& desktop) {
    std::lock_guard lk(mu_);
    if (id == protocol::kAllMonitors) choice_ = {true, {}};
    // Only what was told can be chosen: the name behind the id the controller saw.
    for (const auto& [name, known] : ids_)
        if (known == id && std::any_of(known_.begin(), known_.end(), [&](const auto& m) { return m.name == name; }))
            choice_ = {false, name};
    // An id that matched nothing leaves the earlier choice in force, and its area is returned.
    return stream::monitorArea(known_, desktop, choice_);
}

Rect SessionMonitors::prepareCapture(stream::ScreenSource& source) {
    auto monitors = source.monitors();
    const Rect desktop = source.desktop();
    std::vector<protocol::MonitorEntry> tell;
    bool changed = false;
    Rect area;
    {
        std::lock_guard lk(mu_);
        // The flag makes an empty first list count as a change too.
        if (!told_ || monitors != known_) {
            changed = true;
            told_ = true;
            known_ = monitors;
            // A chosen monitor that went away: back to the primary, for good.
            if (!choice_.name.empty() &&
                std::none_of(known_.begin(), known_.end(), [&](const auto& m) { return m.name == choice_.name; }))
                choice_ = {};
            // Ids are handed out only here, so without a report no single monitor can be chosen.
            if (report_) tell = monitorEntries(known_, ids_, lastId_);
        }
        area = stream::monitorArea(known_, desktop, choice_);
    }
    // Called with the mutex released, so a report that calls choose does not deadlock.
    if (changed && report_) report_(std::move(tell));
    source.setCaptureArea(area);
    return area;
}

}  // namespace brindle::host
