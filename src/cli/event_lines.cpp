#include "cli/event_lines.h"

#include <variant>

namespace brindle::cli {
namespace {

EventLine hostLine(const std::string& text) { return {LineSide::host, "host: " + text}; }
EventLine clientLine(const std::string& text) { return {LineSide::client, "client: " + text}; }
EventLine sideLine(bool asHost, const std::string& text) { return asHost ? hostLine(text) : clientLine(text); }

template <class... F>
struct Rules : F... {
    using F::operator()...;
};

}  // namespace

std::optional<EventLine> eventLine(const engine::EngineEvent& event) {
    // One rule per event that has a line; every other event prints nothing.
    return std::visit(
        Rules{
            [](const engine::HostEvent& e) -> std::optional<EventLine> { return hostLine(e.text); },
            [](const engine::ClientEvent& e) -> std::optional<EventLine> { return clientLine(e.text); },
            [](const engine::PairCodeIssued& e) -> std::optional<EventLine> {
                return EventLine{LineSide::neither, e.text};
            },
            [](const engine::ClipboardReceived& e) -> std::optional<EventLine> { return sideLine(e.asHost, e.text); },
            [](const engine::ClipboardSent& e) -> std::optional<EventLine> { return sideLine(e.asHost, e.text); },
            [](const engine::ClipboardRefused& e) -> std::optional<EventLine> { return sideLine(e.asHost, e.text); },
            [](const auto&) -> std::optional<EventLine> { return std::nullopt; },
        },
        event);
}

}  // namespace brindle::cli
