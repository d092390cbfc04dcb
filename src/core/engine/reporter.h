#pragma once
// The one way out of the engine: typed events and pictures. Called with no engine lock held.
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "core/engine/callbacks.h"
#include "core/engine/events.h"

namespace brindle::engine {

class Reporter {
public:
    explicit Reporter(EngineCallbacks callbacks) : cb_(std::move(callbacks)) {}

    void event(EngineEvent e) const;
    void frame(std::shared_ptr<const stream::RemoteFrame> frame) const;

    // Shorthands that build their event.
    void pairCode(const std::string& display, std::chrono::system_clock::time_point expires) const;
    void trustedChanged() const { event(TrustedChanged{}); }
    void clientSession(bool open, const std::string& hostName) const { event(ClientSessionChanged{open, hostName}); }
    void presence(std::set<std::string> online) const { event(PresenceChanged{std::move(online)}); }
    void lanReachable(std::set<std::string> reachable) const { event(PresenceChanged{std::move(reachable), true}); }

private:
    const EngineCallbacks cb_;
};

}  // namespace brindle::engine
