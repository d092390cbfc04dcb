#include "core/engine/handshake_gate.h"

#include <vector>

namespace brindle::engine {

HandshakeGate::Ticket::~Ticket() {
    if (gate_) gate_->leave(id_);
}

void HandshakeGate::setLimits(const HandshakeLimits& limits) {
    std::lock_guard lk(mu_);
    limits_ = limits;
}

HandshakeLimits HandshakeGate::limits() const {
    std::lock_guard lk(mu_);
    return limits_;
}

std::optional<HandshakeGate::Ticket> HandshakeGate::enter(const std::string& host,
                                                          std::shared_ptr<net::Stream> stream) {
    std::lock_guard lk(mu_);
    if (shut_) return std::nullopt;
    int sameHost = 0;
    for (auto& [_, e] : entries_) sameHost += e.host == host;
    if (static_cast<int>(entries_.size()) >= limits_.total || sameHost >= limits_.perAddress) return std::nullopt;
    std::uint64_t id = ++nextID_;
    entries_[id] = Entry{host, std::move(stream)};
    return Ticket(this, id);
}

void HandshakeGate::leave(std::uint64_t id) {
    std::lock_guard lk(mu_);
    entries_.erase(id);
    if (entries_.empty()) idle_.notify_all();
}

void HandshakeGate::closeAll() {
    std::vector<std::shared_ptr<net::Stream>> streams;
    {
        std::lock_guard lk(mu_);
        for (auto& [_, e] : entries_) streams.push_back(e.stream);
    }
    for (auto& s : streams) s->close();
}

void HandshakeGate::shut() {
    std::lock_guard lk(mu_);
    shut_ = true;
}

bool HandshakeGate::waitIdle(Clock::time_point deadline) {
    std::unique_lock lk(mu_);
    return idle_.wait_until(lk, deadline, [&] { return entries_.empty(); });
}

}  // namespace brindle::engine
