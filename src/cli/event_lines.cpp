#include "cli/event_lines.h"

#include <variant>

#include "cli/args.h"

namespace brindle::cli {
namespace {

EventLine hostLine(const std::string& text) { return {LineSide::host, "host: " + text}; }
EventLine clientLine(const std::string& text) { return {LineSide::client, "client: " + text}; }
EventLine sideLine(bool asHost, const std::string& text) { return asHost ? hostLine(text) : clientLine(text); }

template <class... F>
struct Rules : F... {
    using F::operator()...;
};

EventLine hostEventLine(const engine::HostEvent& e) {
    using engine::HostEventKind;
    EventLine line = hostLine(e.text);
    if (e.kind == HostEventKind::sessionStarted && !e.peerID.empty()) {
        line.text += " (" + e.peerID;
        if (!e.peerAddress.empty())
            line.text += (e.route == engine::Route::relay ? ", through the relay at " : ", from ") + e.peerAddress;
        line.text += ")";
    }
    line.failure = e.kind == HostEventKind::listenerFailed || e.kind == HostEventKind::captureFailed;
    return line;
}

EventLine clientEventLine(const engine::ClientEvent& e) {
    EventLine line = clientLine(e.text);
    line.failure = e.kind == engine::ClientEventKind::failed;
    if (e.failure == engine::ClientFailure::identityChanged) {
        if (!e.trustedFingerprint.empty()) line.text += " (trusted fingerprint " + e.trustedFingerprint;
        if (!e.presentedFingerprint.empty())
            line.text += (e.trustedFingerprint.empty() ? " (" : ", ") + std::string("presented fingerprint ") +
                         e.presentedFingerprint;
        if (!e.trustedFingerprint.empty() || !e.presentedFingerprint.empty()) line.text += ")";
    }
    return line;
}

}  // namespace

std::optional<EventLine> eventLine(const engine::EngineEvent& event) {
    // One rule per event that has a line; every other event prints nothing.
    return std::visit(
        Rules{
            [](const engine::HostEvent& e) -> std::optional<EventLine> { return hostEventLine(e); },
            [](const engine::ClientEvent& e) -> std::optional<EventLine> { return clientEventLine(e); },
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

std::optional<EventLine> EventPrinter::print(const engine::EngineEvent& event) {
    auto line = eventLine(event);
    if (!line || line->side != side_) return std::nullopt;
    {
        std::lock_guard lk(mu_);
        if (line->text == last_) return line;
        last_ = line->text;
    }
    if (line->failure)
        printErrorLine(line->text);
    else
        printLine(line->text);
    return line;
}

}  // namespace brindle::cli
