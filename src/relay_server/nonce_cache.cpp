/*
 * A set answers whether a nonce is known and a multimap ordered by time finds the ones to drop;
 * both change together under one lock.
 */
#include "relay_server/nonce_cache.h"

namespace brindle::relay {

NonceCache::Outcome NonceCache::remember(std::string_view nonce, std::int64_t forgetAt, std::int64_t now) {
    std::lock_guard lock(mu_);
    // Runs before the capacity check, so that expired entries do not count as full.
    expire(now);
    if (known_.contains(nonce)) return Outcome::replayed;
    if (known_.size() >= capacity_) return Outcome::full;
    auto [it, inserted] = known_.emplace(nonce);
    byExpiry_.emplace(forgetAt, it);
    return Outcome::fresh;
}

std::size_t NonceCache::size() const {
    std::lock_guard lock(mu_);
    return known_.size();
}

void NonceCache::expire(std::int64_t now) {
    auto end = byExpiry_.upper_bound(now);
    // Entries due exactly now go too: with `now` 100, a `forgetAt` of 100 is dropped and 101
    // stays. The multimap must still hold its iterators here, so it is erased second.
    for (auto it = byExpiry_.begin(); it != end; ++it) known_.erase(it->second);
    byExpiry_.erase(byExpiry_.begin(), end);
}

}  // namespace brindle::relay
