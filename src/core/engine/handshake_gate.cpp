/*
 * Keeps an arrival-ordered, bounded map of connections still in their handshake and makes room by
 * closing the one that has waited longest. enter() adds an entry and hands out a Ticket, whose
 * destruction calls leave() and wakes waitIdle() once the map is empty. Streams are closed after
 * mu_ is released, so a slow close holds up no other caller. When closing down, shut() must come
 * before closeAll() and waitIdle(), or new arrivals keep filling the map.
 */
#include "core/engine/handshake_gate.h"

#include <vector>

#include "core/engine/address.h"

namespace brindle::engine {

// A moved-from ticket has a null gate_, so a place is given back once.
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
    const std::string bucket = addressBucket(host);
    std::shared_ptr<net::Stream> displaced;
    std::optional<Ticket> ticket;
    {
        std::lock_guard lk(mu_);
        if (shut_) return std::nullopt;
        // Entries are ordered by arrival: the first found is the one waiting longest.
        auto oldestOf = [&](bool sameBucket) {
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (!sameBucket || it->second.bucket == bucket) return it;
            return entries_.end();
        };
        int same = 0;
        for (auto& [_, e] : entries_) same += e.bucket == bucket;
        auto victim = entries_.end();
        // With perAddress 8, the ninth connection from one bucket evicts that bucket's oldest,
        // even when the total has room. The max with 1 means a limit of 0 still lets one
        // connection in, and the next under that limit displaces it.
        if (same >= std::max(limits_.perAddress, 1)) victim = oldestOf(true);
        else if (static_cast<int>(entries_.size()) >= std::max(limits_.total, 1)) victim = oldestOf(false);
        if (victim != entries_.end()) {
            displaced = std::move(victim->second.stream);
            entries_.erase(victim);  // its ticket finds nothing to give back
        }
        std::uint64_t id = ++nextID_;
        entries_[id] = Entry{bucket, std::move(stream)};
        ticket.emplace(Ticket(this, id));
    }
    if (displaced) displaced->close();
    return ticket;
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
