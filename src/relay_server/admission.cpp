/*
 * Hands out a ticket for each count taken and lowers the count again when the ticket is released.
 * The open and reserve methods check a limit and raise its counter under one lock, so two threads
 * cannot both take the last place. Releasing a ticket ends in give, which takes the same lock, so
 * a ticket that holds a count must not be released while mu_ is held.
 */
#include "relay_server/admission.h"

namespace brindle::relay {

Admission::Ticket& Admission::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        counter_ = other.counter_;
        address_ = std::move(other.address_);
        other.owner_.reset();
    }
    return *this;
}

void Admission::Ticket::release() {
    // Moving the owner out first makes a second release do nothing, so a count is given back once.
    if (auto owner = std::move(owner_)) owner->give(counter_, address_);
    owner_.reset();
}

Admission::Opened Admission::open(const std::string& address) {
    std::lock_guard lock(mu_);
    auto& mine = perAddress_[address];
    Entry entry = Entry::admitted;
    if (mine >= limits_.maxPerAddress) entry = Entry::overAddress;
    else if (connections_ >= limits_.maxConnections) entry = Entry::overTotal;
    if (entry == Entry::admitted) {
        ++mine;
        ++connections_;
        return {entry, Ticket(shared_from_this(), Counter::connection, address)};
    }
    // The lookup above created a zero entry; an address with nothing admitted must not stay in the
    // map.
    if (mine == 0) perAddress_.erase(address);
    // Refusals are answered, but only a few at a time: past that, a flood costs one accept
    // and one close per connection.
    if (refusing_ >= kRefusingAtOnce) return {Entry::dropped, Ticket()};
    ++refusing_;
    return {entry, Ticket(shared_from_this(), Counter::refusing, address)};
}

Admission::Ticket Admission::reserveHost(std::size_t registered) {
    std::lock_guard lock(mu_);
    // Pending hosts count too: with a maximum of 100, 98 registered and 2 pending leave no place.
    if (registered + pendingHosts_ >= limits_.maxRegistrations) return Ticket();
    ++pendingHosts_;
    return Ticket(shared_from_this(), Counter::pendingHost, {});
}

Admission::Ticket Admission::reserveTunnel() {
    std::lock_guard lock(mu_);
    if (tunnels_ >= limits_.maxTunnels) return Ticket();
    ++tunnels_;
    return Ticket(shared_from_this(), Counter::tunnel, {});
}

void Admission::give(Counter counter, const std::string& address) {
    std::lock_guard lock(mu_);
    switch (counter) {
    case Counter::connection:
        if (auto it = perAddress_.find(address); it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
        --connections_;
        break;
    case Counter::refusing: --refusing_; break;
    case Counter::pendingHost: --pendingHosts_; break;
    case Counter::tunnel: --tunnels_; break;
    }
}

}  // namespace brindle::relay
