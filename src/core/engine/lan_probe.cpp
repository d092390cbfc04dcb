#include "core/engine/lan_probe.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/engine/relay/presence.h"
#include "core/engine/route_choice.h"

namespace brindle::engine {

bool LanProbe::reachable(std::string_view id) const {
    std::shared_lock lk(mu_);
    return reachable_.contains(std::string(id));
}

void LanProbe::probeNow(OneShot& closed) {
    std::vector<std::pair<std::string, std::string>> targets;  // ID, LAN address
    for (const auto& host : config::hostDevices(store_.Snapshot().TrustedDevices))
        if (std::string lan = lanAddressOf(host); !lan.empty()) targets.emplace_back(host.ID, std::move(lan));

    // Every host at once, so hosts that do not answer cost one timeout, not one each.
    struct Round {
        std::mutex mu;
        std::set<std::string> up;
        std::size_t left = 0;
        OneShot done;
    };
    auto round = std::make_shared<Round>();
    round->left = targets.size();
    const auto deadline = Clock::now() + kLanProbeTimeout;
    if (targets.empty()) round->done.set();
    for (auto& [id, address] : targets) {
        tasks_.spawn([this, round, id, address, deadline, &closed] {
            auto stream = network_.dial(address, deadline, &closed);
            if (stream) (*stream)->close();
            std::lock_guard lk(round->mu);
            if (stream) round->up.insert(id);
            if (--round->left == 0) round->done.set();
        });
    }
    // A name lookup may outlast its deadline; such a host counts as not answering this round.
    round->done.waitUntil(deadline + std::chrono::seconds(1));
    std::set<std::string> up;
    {
        std::lock_guard lk(round->mu);
        up = round->up;
    }
    if (closed.isSet()) return;
    {
        std::unique_lock lk(mu_);
        if (up == reachable_) return;
        reachable_ = up;
    }
    reporter_.lanReachable(std::move(up));
}

void LanProbe::loop(OneShot& closed) {
    for (;;) {
        const auto started = Clock::now();
        probeNow(closed);
        if (closed.waitUntil(started + kPresenceInterval)) return;
    }
}

}  // namespace brindle::engine
