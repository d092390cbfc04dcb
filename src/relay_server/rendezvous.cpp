/*
 * Pairs each arrival with the longest-waiting partner or leaves it to wait. Checking one side and
 * queueing on the other happen under the same lock, so an ID does not end up with both a
 * registered host and a waiting controller. The registry's own lock is taken inside this one.
 */
#include "relay_server/rendezvous.h"

#include <algorithm>

namespace brindle::relay {

Rendezvous::HostArrival Rendezvous::hostArrives(const std::shared_ptr<Peer>& host) {
    const std::string& id = host->info().deviceID;
    std::lock_guard lock(mu_);
    HostArrival out;
    if (auto it = waiting_.find(id); it != waiting_.end()) {
        // front() is valid because no empty queue stays in the map: whoever removes the last entry
        // erases the queue as well.
        out.controller = std::move(it->second.front());
        it->second.pop_front();
        --waitingCount_;
        if (it->second.empty()) waiting_.erase(it);
        return out;
    }
    out.replaced = registry_->put(id, host);
    return out;
}

std::shared_ptr<Peer> Rendezvous::controllerArrives(const std::shared_ptr<Peer>& controller) {
    const std::string& target = controller->info().target;
    std::lock_guard lock(mu_);
    if (auto host = registry_->take(target)) return host;
    waiting_[target].push_back(controller);
    ++waitingCount_;
    return nullptr;
}

bool Rendezvous::hostLeaves(const Peer& host) {
    std::lock_guard lock(mu_);
    return registry_->withdraw(host.info().deviceID, host);
}

// Finds the controller by address, since several may wait for one target. The count drops only
// when an entry was really removed, which keeps it equal to the sum of all queue lengths.
bool Rendezvous::controllerLeaves(const Peer& controller) {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(controller.info().target);
    if (it == waiting_.end()) return false;
    auto& queue = it->second;
    auto pos = std::find_if(queue.begin(), queue.end(), [&](const auto& p) { return p.get() == &controller; });
    if (pos == queue.end()) return false;
    queue.erase(pos);
    --waitingCount_;
    if (queue.empty()) waiting_.erase(it);
    return true;
}

std::size_t Rendezvous::waitingControllers() const {
    std::lock_guard lock(mu_);
    return waitingCount_;
}

}  // namespace brindle::relay
