#pragma once
// The host's monitors as a screen source knows them, and which part of the desktop a session
// shows: one monitor, all of them, or (unless told otherwise) the primary.
#include <optional>
#include <string>
#include <vector>

#include "core/base/rect.h"

namespace brindle::stream {

// One monitor in desktop pixels (the X root's, or the Windows virtual screen's, whose origin is
// the primary monitor's top-left corner).
struct Monitor {
    std::string name;  // the system's: the RandR monitor name, the Windows device name
    Rect area;
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The primary, else the first; null for none.
[[nodiscard]] const Monitor* primaryMonitor(const std::vector<Monitor>& monitors);

// What a session shows. Default: the primary monitor.
struct MonitorChoice {
    bool all = false;  // every monitor: the whole desktop
    std::string name;  // this monitor, when not all; empty: the primary
    friend bool operator==(const MonitorChoice&, const MonitorChoice&) = default;
};

// The desktop pixels `choice` shows: the chosen monitor, else (gone, or none chosen) the
// primary, else the first; `desktop` for all monitors or when there are none. Always clipped
// to `desktop` unless that is empty.
[[nodiscard]] Rect monitorArea(const std::vector<Monitor>& monitors, const Rect& desktop, const MonitorChoice& choice);

}  // namespace brindle::stream
