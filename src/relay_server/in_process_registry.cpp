/*
 * Keeps one waiting host per ID in a hash map behind a single mutex. A host enters through put and
 * leaves through take when it is joined, or through withdraw when it goes away. Put and take hand
 * the removed pointer to the caller, while online copies just the IDs.
 */
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "relay_server/registry.h"

namespace brindle::relay {

namespace {

class InProcessRegistry final : public Registry {
public:
    std::shared_ptr<Peer> put(const std::string& id, std::shared_ptr<Peer> host) override {
        std::lock_guard lock(mu_);
        auto& slot = hosts_[id];
        // A new ID starts with a null slot, so the swap leaves null in `host`; otherwise `host`
        // now holds the older registration.
        std::swap(slot, host);
        return host;
    }

    std::shared_ptr<Peer> take(const std::string& id) override {
        std::lock_guard lock(mu_);
        auto it = hosts_.find(id);
        if (it == hosts_.end()) return nullptr;
        auto host = std::move(it->second);
        hosts_.erase(it);
        return host;
    }

    bool withdraw(const std::string& id, const Peer& host) override {
        std::lock_guard lock(mu_);
        auto it = hosts_.find(id);
        // Compared by address, so a host that was replaced under the same ID cannot remove its
        // successor.
        if (it == hosts_.end() || it->second.get() != &host) return false;
        hosts_.erase(it);
        return true;
    }

    std::vector<std::string> online() const override {
        std::vector<std::string> ids;
        {
            std::lock_guard lock(mu_);
            ids.reserve(hosts_.size());
            for (const auto& [id, host] : hosts_) ids.push_back(id);
        }
        // The map has no order; the copy is sorted after the lock is released.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::size_t size() const override {
        std::lock_guard lock(mu_);
        return hosts_.size();
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<Peer>> hosts_;
};

}  // namespace

std::shared_ptr<Registry> makeInProcessRegistry() { return std::make_shared<InProcessRegistry>(); }

}  // namespace brindle::relay
