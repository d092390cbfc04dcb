#include "cli/stats_line.h"

#include <cstdio>

namespace brindle::cli {

namespace {

std::string fixed1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

std::string statsLine(const engine::SessionStats& s) {
    std::string line = "stats: fps=" + (s.framesPerSecond ? fixed1(*s.framesPerSecond) : std::string("-"));
    line += " updates=" + fixed1(s.updatesPerSecond);
    line += " size=" + (s.width > 0 && s.height > 0 ? std::to_string(s.width) + "x" + std::to_string(s.height)
                                                     : std::string("-"));
    line += " quality=" + (s.quality ? std::to_string(*s.quality) : std::string("-"));
    line += " down=" + std::to_string(s.bytesInPerSecond) + "B/s";
    line += " up=" + std::to_string(s.bytesOutPerSecond) + "B/s";
    line += " rtt=" + (s.roundTrip ? fixed1(static_cast<double>(s.roundTrip->count()) / 1000.0) + "ms" : std::string("-"));
    line += std::string(" route=") + (s.route == engine::Route::relay ? "relay" : "lan");
    line += " protocol=";
    if (s.protocol.version == protocol::ProtocolVersion::v1) return line + "v1";
    line += "v2(";
    const auto names = s.protocol.features.names();
    for (std::size_t i = 0; i < names.size(); ++i) line += (i ? "," : "") + names[i];
    return line + ")";
}

}  // namespace brindle::cli
