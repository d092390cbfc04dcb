#pragma once
// The v2 feature "monitors": the host's list of monitors ("monitors") and the controller's
// choice of what to see ("monitor").
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace brindle::protocol {

struct MonitorEntry {
    std::string id;    // the host's short name for it ("1", "2", …), unique in the list
    std::string name;  // the system's, for people ("DP-1", "\\.\DISPLAY2")
    std::int64_t x = 0, y = 0, width = 0, height = 0;  // desktop pixels
    bool primary = false;
    friend bool operator==(const MonitorEntry&, const MonitorEntry&) = default;
};

// Bounds on a list, refused beyond them: a peer can never make it costly to read or show.
inline constexpr std::size_t kMaxMonitors = 16;
inline constexpr std::size_t kMaxMonitorIdLength = 8;
inline constexpr std::size_t kMaxMonitorNameLength = 64;  // characters; the host shortens
inline constexpr std::size_t kMaxMonitorNameBytes = 256;
inline constexpr std::int64_t kMaxMonitorSide = 8192;
inline constexpr std::int64_t kMaxMonitorOffset = 65536;  // |x| and |y|
// The "monitor" of a controller that wants every monitor at once.
inline constexpr std::string_view kAllMonitors = "all";

[[nodiscard]] nlohmann::ordered_json monitorsToJson(const std::vector<MonitorEntry>& monitors);
[[nodiscard]] Result<std::vector<MonitorEntry>> monitorsFromJson(const nlohmann::ordered_json& value);
// A monitor's id or "all".
[[nodiscard]] bool validMonitorChoice(std::string_view choice);

}  // namespace brindle::protocol
