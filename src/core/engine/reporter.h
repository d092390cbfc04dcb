#pragma once
// The one way out of the engine: every status line with its typed event, and the other
// callbacks. Called with no engine lock held.
#include <memory>
#include <set>
#include <string>

#include "core/engine/callbacks.h"
#include "core/engine/events.h"

namespace brindle::engine {

class Reporter {
public:
    explicit Reporter(EngineCallbacks callbacks) : cb_(std::move(callbacks)) {}

    void host(const HostEvent& e) const;
    void client(const ClientEvent& e) const;
    void handshakeEnded(HandshakeEnded e) const;
    void pairCode(const std::string& display, std::chrono::system_clock::time_point expires) const;
    void trustedChanged() const;
    void frame(std::shared_ptr<const stream::RemoteFrame> frame) const;
    void clientConnection(bool connected, const std::string& name) const;
    void presence(std::set<std::string> online) const;
    void lanReachable(std::set<std::string> reachable) const;
    void admission(const AdmissionAsked& e) const;
    void admission(const AdmissionSettled& e) const;
    void stats(const SessionStats& e) const;
    void cursor(const CursorChanged& e) const;
    // Diagnostics and view-only news: only the typed event, no status line.
    void event(EngineEvent e) const;
    void monitors(MonitorsReported e) const;

private:
    const EngineCallbacks cb_;
};

}  // namespace brindle::engine
