#pragma once
// The connection panel of the session window: what the engine's SessionStats say, as the rows
// the panel paints, and where the panel and its rows go over the remote view.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/geometry.h"
#include "app/state/scale.h"
#include "core/engine/events.h"

namespace brindle::app {

struct PanelRow {
    std::string label, value;
    friend bool operator==(const PanelRow&, const PanelRow&) = default;
};

// Shown where the session has no figure for it yet (or can have none: quality and round trip
// need "rtt").
inline constexpr const char* kNoValue = "—";

// One row each for frames per second, the picture's size, its quality, bytes per second each
// way, the round trip, the route and the protocol. Without stats every value is kNoValue.
std::vector<PanelRow> connectionPanelRows(const std::optional<engine::SessionStats>& stats);

// "850 B/s", "12.3 KB/s", "4.5 MB/s" (powers of 1000).
std::string formatByteRate(std::uint64_t bytesPerSecond);
// "0.4 ms", "9.5 ms", "42 ms".
std::string formatRoundTrip(std::chrono::microseconds rtt);
// "v1", "v2 (moves, lossless, ping, rtt)".
std::string formatProtocol(const protocol::SessionProtocol& spoken);

struct ConnectionPanelLayout {
    Rect panel;  // in the session window's client area
    std::vector<Rect> labels, values;  // one of each per row, inside the panel
};
// The last row, the protocol, has room for this many lines: a v2 session lists its features.
inline constexpr int kLastRowLines = 3;
// At the top right of `view`, below its edge by a margin; rows as many as `rows`, each one line
// high but the last.
ConnectionPanelLayout layoutConnectionPanel(const Rect& view, std::size_t rows, Scale s);

}  // namespace brindle::app
