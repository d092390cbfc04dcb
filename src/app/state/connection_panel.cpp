/*
 * Formats a session's figures as label and value rows and works out where the panel and its rows
 * go. connectionPanelRows makes the texts, using the small format functions; layoutConnectionPanel
 * needs only the number of rows and returns one label and one value rectangle for each, in the
 * same order.
 */
#include "app/state/connection_panel.h"

#include <cmath>
#include <cstdio>

namespace brindle::app {

namespace {

std::string oneDecimal(double v, const char* unit) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
    return buf;
}

// A still screen sends nothing: 0 is a true figure, not a missing one.
std::string framesPerSecond(double fps) {
    // 24.6 reads "25" and 7.5 reads "7.5": at low rates the decimal still matters.
    if (fps >= 10) return std::to_string(static_cast<long long>(std::lround(fps)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", fps);
    return buf;
}

}  // namespace

// Units are decimal, not 1024-based: 999 gives "999 B/s", 1500 gives "1.5 KB/s" and 2500000 gives
// "2.5 MB/s".
std::string formatByteRate(std::uint64_t b) {
    if (b < 1000) return std::to_string(b) + " B/s";
    if (b < 1000 * 1000) return oneDecimal(static_cast<double>(b) / 1e3, "KB/s");
    return oneDecimal(static_cast<double>(b) / 1e6, "MB/s");
}

// 2340 µs gives "2.3 ms" and 45600 µs gives "46 ms".
std::string formatRoundTrip(std::chrono::microseconds rtt) {
    const double ms = static_cast<double>(rtt.count()) / 1000.0;
    if (ms < 10) return oneDecimal(ms, "ms");
    return std::to_string(static_cast<long long>(std::lround(ms))) + " ms";
}

// Features are listed only for v2, and a v2 session without any reads plain "v2", with no empty
// brackets.
std::string formatProtocol(const protocol::SessionProtocol& spoken) {
    if (spoken.version == protocol::ProtocolVersion::v1) return "v1";
    const auto names = spoken.features.names();
    if (names.empty()) return "v2";
    std::string out = "v2 (";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + ")";
}

// Values are filled in by index, so a row added or moved in this list needs the indexes below
// changed too. Without stats the same eight rows come back, so the panel keeps its size.
std::vector<PanelRow> connectionPanelRows(const std::optional<engine::SessionStats>& stats) {
    std::vector<PanelRow> rows{{"Frames per second", kNoValue}, {"Picture", kNoValue}, {"Quality", kNoValue},
                               {"Received", kNoValue},          {"Sent", kNoValue},    {"Round trip", kNoValue},
                               {"Route", kNoValue},             {"Protocol", kNoValue}};
    if (!stats) return rows;
    const engine::SessionStats& s = *stats;
    if (s.framesPerSecond) rows[0].value = framesPerSecond(*s.framesPerSecond);
    // A zero size means there is no picture to measure, so the placeholder stays.
    if (s.width > 0 && s.height > 0) rows[1].value = std::to_string(s.width) + " × " + std::to_string(s.height);
    if (s.quality) rows[2].value = std::to_string(*s.quality);
    rows[3].value = formatByteRate(s.bytesInPerSecond);
    rows[4].value = formatByteRate(s.bytesOutPerSecond);
    if (s.roundTrip) rows[5].value = formatRoundTrip(*s.roundTrip);
    rows[6].value = s.route == engine::Route::relay ? "Relay" : "LAN";
    rows[7].value = formatProtocol(s.protocol);
    return rows;
}

ConnectionPanelLayout layoutConnectionPanel(const Rect& view, std::size_t rows, Scale s) {
    ConnectionPanelLayout l;
    const int rowHeight = s(22), pad = s(12), width = s(340), labelWidth = s(124);
    const int lastHeight = kLastRowLines * rowHeight;
    // Zero rows are handled apart because rows - 1 would wrap around in an unsigned type. With 8
    // rows at scale 1 the height is 24 + 7 × 22 = 178 plus the last row.
    const int height = rows == 0 ? 2 * pad : 2 * pad + static_cast<int>(rows - 1) * rowHeight + lastHeight;
    const int right = view.right - s(12);
    l.panel = makeRect(right - width, view.top + s(12), right, view.top + s(12) + height);
    for (std::size_t i = 0; i < rows; ++i) {
        const int top = pad + static_cast<int>(i) * rowHeight;
        const int bottom = top + (i + 1 == rows ? lastHeight : rowHeight);
        // Row rectangles count from the panel's own top-left corner, while l.panel is in view
        // coordinates, so painting must add the panel's position. The last label stays one line
        // tall beside its taller value.
        l.labels.push_back(makeRect(pad, top, pad + labelWidth, top + rowHeight));
        l.values.push_back(makeRect(pad + labelWidth + s(8), top, width - pad, bottom));
    }
    return l;
}

}  // namespace brindle::app
