#pragma once
// The line `brindle-cli connect --stats` prints once a second: stable key=value fields that a
// script can split on spaces and '=', "-" for a figure the session has not got (or cannot
// have: quality and rtt need the host's "rtt").
#include <string>

#include "core/engine/events.h"

namespace brindle::cli {

// "stats: fps=29.8 size=1920x1080 quality=85 down=123456B/s up=789B/s rtt=0.6ms route=lan
// protocol=v2(moves,lossless,pake,ping,rtt)"
std::string statsLine(const engine::SessionStats& stats);

}  // namespace brindle::cli
