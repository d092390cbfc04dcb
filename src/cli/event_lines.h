#pragma once
// What brindle-cli prints for each engine event: the event's own text with its side's prefix.
#include <mutex>
#include <optional>
#include <string>

#include "core/engine/events.h"

namespace brindle::cli {

// Which side of a session a line belongs to; a command prints the sides it plays.
enum class LineSide { host, client, neither };

struct EventLine {
    LineSide side = LineSide::neither;
    std::string text;  // the whole line as printed, prefix included
    bool failure = false;  // goes to standard error
};

// The printed line of `event`, or none for events without one. The engine's status text is
// kept as it is; what its fields add (who connected and from where, the fingerprints of a
// changed identity) follows it.
std::optional<EventLine> eventLine(const engine::EngineEvent& event);

// Prints the lines of one side: failures on standard error, the rest on standard output, and a
// line the same as the one before it not again (the engine tells some changes more than once:
// the disconnect, the session's own end, the engine closing). Called from engine threads.
class EventPrinter {
public:
    explicit EventPrinter(LineSide side) : side_(side) {}
    // Prints the line of `event` when it belongs to this side; gives it, printed or not (none
    // when it has none here).
    std::optional<EventLine> print(const engine::EngineEvent& event);

private:
    const LineSide side_;
    std::mutex mu_;
    std::string last_;
};

}  // namespace brindle::cli
