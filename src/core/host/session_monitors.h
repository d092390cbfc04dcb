#pragma once
// Which part of the host's desktop one session shows, and what it tells its controller about
// the host's monitors (the v2 feature "monitors"). Without a choice a session shows the
// primary monitor; a chosen monitor that goes away gives way to the primary again.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/rect.h"
#include "core/protocol/monitor_list.h"
#include "core/stream/monitors.h"
#include "core/stream/screen_source.h"

namespace brindle::host {

// The list entries for `monitors`: at most kMaxMonitors, names shortened and made printable,
// those the wire cannot carry (a side over 8192, a repeated name) left out. Each keeps the id
// it has in `ids` (name → id); a new one gets the next number after `lastId`, and both grow.
std::vector<protocol::MonitorEntry> monitorEntries(const std::vector<stream::Monitor>& monitors,
                                                   std::vector<std::pair<std::string, std::string>>& ids,
                                                   int& lastId);

class SessionMonitors {
public:
    using Report = std::function<void(std::vector<protocol::MonitorEntry>)>;

    // Told the list at the first capture and after every change, on the frame task. Set
    // before the frame loop starts; without it nothing is told.
    void setReport(Report report) { report_ = std::move(report); }
    // The controller's "monitor": an id of the list last told, or "all". Anything else is
    // ignored. Returns the area now chosen (desktop pixels, within `desktop`), so that input
    // that follows the choice lands there at once. Any thread.
    Rect choose(std::string_view id, const Rect& desktop);
    // Before each capture, on the frame task: tells of a change, points `source` at what the
    // session shows and returns that area (desktop pixels).
    Rect prepareCapture(stream::ScreenSource& source);

private:
    Report report_;
    std::mutex mu_;
    stream::MonitorChoice choice_;
    std::vector<stream::Monitor> known_;  // as last told
    bool told_ = false;
    std::vector<std::pair<std::string, std::string>> ids_;  // name → id, for this session
    int lastId_ = 0;
};

}  // namespace brindle::host
