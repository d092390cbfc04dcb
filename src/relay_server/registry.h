#pragma once
// The hosts waiting at this relay for a controller, one registration per device ID, and the
// presence list made from them. An interface so that a store shared by several relays can
// take the in-process map's place. Implementations are thread-safe.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "relay_server/peer.h"

namespace brindle::relay {

class Registry {
public:
    virtual ~Registry() = default;
    // Makes `host` the registration of `id`; returns the one it replaces, if any.
    virtual std::shared_ptr<Peer> put(const std::string& id, std::shared_ptr<Peer> host) = 0;
    // Removes and returns the registration of `id` (null when there is none): it is joined.
    virtual std::shared_ptr<Peer> take(const std::string& id) = 0;
    // Removes `host` when it is still the registration of `id`; says whether it was.
    virtual bool withdraw(const std::string& id, const Peer& host) = 0;
    // The device IDs registered now, sorted.
    virtual std::vector<std::string> online() const = 0;
    virtual std::size_t size() const = 0;
};

// The registry of one relay process.
std::shared_ptr<Registry> makeInProcessRegistry();

}  // namespace brindle::relay
