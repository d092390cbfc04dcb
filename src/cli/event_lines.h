#pragma once
// What brindle-cli prints for each engine event: the event's own text with its side's prefix.
#include <optional>
#include <string>

#include "core/engine/events.h"

namespace brindle::cli {

// Which side of a session a line belongs to; a command prints the sides it plays.
enum class LineSide { host, client, neither };

struct EventLine {
    LineSide side = LineSide::neither;
    std::string text;  // the whole line as printed, prefix included
};

// The printed line of `event`, or none for events without one.
std::optional<EventLine> eventLine(const engine::EngineEvent& event);

}  // namespace brindle::cli
