#include "relay_server/relay_state.h"

namespace brindle::relay {

void LivePeers::add(const std::shared_ptr<Peer>& peer) {
    std::lock_guard lock(mu_);
    peers_[peer.get()] = peer;
}

// Takes a raw pointer because the address is just the key; it is not dereferenced.
void LivePeers::remove(const Peer* peer) {
    std::lock_guard lock(mu_);
    peers_.erase(peer);
}

std::vector<std::shared_ptr<Peer>> LivePeers::all() const {
    std::vector<std::shared_ptr<Peer>> out;
    std::lock_guard lock(mu_);
    out.reserve(peers_.size());
    // A peer whose last owner has gone fails to lock and is skipped, so this may return fewer than
    // size() reports.
    for (const auto& [raw, weak] : peers_)
        if (auto p = weak.lock()) out.push_back(std::move(p));
    return out;
}

std::size_t LivePeers::size() const {
    std::lock_guard lock(mu_);
    return peers_.size();
}

RelayState::RelayState(ServerOptions o, Secrets s, EventLog::Sink sink, std::shared_ptr<Registry> registry)
    : options(std::move(o)),
      secrets(std::move(s)),
      log(std::move(sink)),
      admission(std::make_shared<Admission>(options.limits)),
      nonces(kNonceCapacity),
      rendezvous(std::move(registry)) {}

void RelayState::refused(RefusalKind kind, const std::string& address, std::string_view detail) {
    counters.refusals[static_cast<std::size_t>(kind)]++;
    log.write("relay: refuse " + address + " " + std::to_string(httpStatus(kind)) + " " +
              std::string(refusalName(kind)) + ": " + std::string(detail));
}

void RelayState::dropped(const std::string& address, std::string_view reason) {
    counters.dropped++;
    log.write("relay: drop " + address + " " + std::string(reason));
}

}  // namespace brindle::relay
