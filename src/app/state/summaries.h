#pragma once
// The two status lines of the main window, derived from what the engine's events said: the
// host's (sidebar) and the controller's (under the address bar).
#include <chrono>
#include <optional>
#include <string>

#include "app/state/palette.h"
#include "core/engine/events.h"

namespace brindle::app {

// This PC as host, kept from the host events. The relay's line, a session and a failure are
// kept apart, so a relay re-registration during a session cannot hide the session.
struct HostView {
    std::string lastText = "Connections are off";  // the last line, whatever it was about
    bool listening = false;
    bool localOnly = false;  // the port was taken: listening on loopback only
    int sessions = 0;
    std::string sessionPeer;      // the controller of the newest session
    std::string sessionText;      // "Connected: NAME"
    bool authenticating = false;  // the last line was a controller arriving through the relay
    engine::RelayHosting relay = engine::RelayHosting::notConfigured;
    std::string relayText;         // the relay's last line
    std::string listenerFailure;   // "Listener stopped: …" until listening again
    std::string captureFailure;    // "Screen capture failed: …" while that session lasts
};

void applyHostEvent(HostView& view, const engine::HostEvent& event);

// The host's line as a text: a failure of the running session, else the session, else the
// last line. Shown under "INCOMING CONNECTIONS" and in the tray tip.
std::string hostStatusLine(const HostView& view);

struct Summary {
    std::string text;
    Color color;
    friend bool operator==(const Summary&, const Summary&) = default;
};

Summary hostSummary(const HostView& view);

// This PC as controller, kept from the client events.
struct ClientView {
    std::string status;  // the last client line; empty before any
    std::optional<engine::ClientEventKind> kind;
    std::string activePeerName;
    std::string notice;  // a red notice of the address bar or the book; empty when none
    // Of a failed attempt: why, in typed form, and what it was for.
    engine::ClientFailure failure = engine::ClientFailure::none;
    ErrorCode cause = ErrorCode::generic;
    std::string target;
    std::optional<std::chrono::seconds> elapsed;  // how long the running attempt has taken
};

// `reconnectName`: the armed reconnect target's name, empty when nothing is armed;
// `addressHint`: what the address bar says about the typed address (may be empty).
Summary clientSummary(const ClientView& view, const std::string& reconnectName, const std::string& addressHint);

// The engine's own text behind the line, when the line says it in other words (for its
// tooltip); empty otherwise.
std::string clientDetail(const ClientView& view, const std::string& reconnectName, const std::string& addressHint);

}  // namespace brindle::app
