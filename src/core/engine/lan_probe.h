#pragma once
// Which trusted hosts answer at their LAN address: a bounded TCP connect to each, at once and
// every 4 s, beside the relay's presence, so a PC on this network shows online whether or not
// a relay is configured or knows it.
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/config/config_store.h"
#include "core/engine/reporter.h"
#include "core/net/stream.h"

namespace brindle::engine {

inline constexpr auto kLanProbeTimeout = std::chrono::milliseconds(1500);

class LanProbe {
public:
    LanProbe(config::ConfigStore& store, const Reporter& reporter, net::Network& network, TaskGroup& tasks)
        : store_(store), reporter_(reporter), network_(network), tasks_(tasks) {}

    bool reachable(std::string_view id) const;
    // One round: every enabled host with a LAN address at once, each connect bounded. Reports
    // PresenceChanged (with `lan` set) when the answer differs from the last one.
    void probeNow(OneShot& closed);
    // Rounds at once and every 4 s until `closed` is set; runs on an engine task.
    void loop(OneShot& closed);

private:
    config::ConfigStore& store_;
    const Reporter& reporter_;
    net::Network& network_;
    TaskGroup& tasks_;
    mutable std::shared_mutex mu_;
    std::set<std::string> reachable_;
};

}  // namespace brindle::engine
