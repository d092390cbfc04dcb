#pragma once
// Matches controllers with the hosts they name. Hosts wait in the Registry; a controller whose
// host is not registered waits here, first come first served, until the host registers or it
// gives up. One lock covers both sides, so a host and a controller arriving at the same
// moment always meet. Thread-safe; returns peers to join, and never calls into a peer.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "relay_server/registry.h"

namespace brindle::relay {

class Rendezvous {
public:
    explicit Rendezvous(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}

    struct HostArrival {
        std::shared_ptr<Peer> controller;  // set: join them now (the host is not registered)
        std::shared_ptr<Peer> replaced;    // an older waiting registration of the same ID
    };
    HostArrival hostArrives(const std::shared_ptr<Peer>& host);
    // The host to join with, or null when the controller now waits.
    std::shared_ptr<Peer> controllerArrives(const std::shared_ptr<Peer>& controller);

    // A waiting host went away; false when it was no longer registered (joined or replaced).
    bool hostLeaves(const Peer& host);
    // A waiting controller gives up or went away; false when it was joined meanwhile.
    bool controllerLeaves(const Peer& controller);

    Registry& registry() { return *registry_; }
    std::size_t waitingControllers() const;

private:
    const std::shared_ptr<Registry> registry_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::deque<std::shared_ptr<Peer>>> waiting_;  // by target
    std::size_t waitingCount_ = 0;
};

}  // namespace brindle::relay
