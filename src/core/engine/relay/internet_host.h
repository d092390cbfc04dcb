#pragma once
// Hosting through the Internet relay: one registration at a time, each serving at most one
// controller, registered again after every session and after every failure with a back-off.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/config/config_store.h"
#include "core/engine/events.h"
#include "core/engine/host_side.h"
#include "core/engine/relay/relay_dial.h"
#include "core/net/stream.h"

namespace brindle::engine {

inline constexpr auto kRelayFirstBackoff = std::chrono::seconds(1);
inline constexpr auto kRelayInterruptedBackoff = std::chrono::seconds(2);
inline constexpr auto kRelayMaxBackoff = std::chrono::seconds(30);
inline constexpr auto kRelayPause = std::chrono::seconds(1);
// A registration held this long counts as one that worked, even if no controller came.
inline constexpr auto kRelayLastedAfter = std::chrono::seconds(30);

// Waits `d` unless `cancel` is set first; true when the whole time passed. Tests replace it
// to run the loop without waiting.
using BackoffWait = std::function<bool(Clock::duration d, OneShot& cancel)>;

class InternetHosting final : public RelayHost {
public:
    InternetHosting(config::ConfigStore& store, TaskGroup& tasks, net::Network& network, HostSide& host,
                    RelayClientOptions options, BackoffWait wait = {});

    // startInternetListener / stopInternetListener.
    void start() override;
    void stop() override;
    RelayHosting state() const override { return state_.load(); }

private:
    struct Run {
        std::uint64_t id;
        OneShot cancel;
    };
    void loop(std::shared_ptr<Run> run, std::string address);
    bool setHostConn(std::uint64_t runID, const std::shared_ptr<net::Stream>& tunnel);
    void clearHostConn(std::uint64_t runID, const std::shared_ptr<net::Stream>& tunnel);
    void report(RelayHosting state, HostEventKind kind, std::string text);
    // The back-off after a registration that ended before it served anyone: doubled each
    // time, give or take a tenth, so that hosts do not all come back at the same instant.
    Clock::duration jittered(Clock::duration d);

    config::ConfigStore& store_;
    TaskGroup& tasks_;
    net::Network& network_;
    HostSide& host_;
    const RelayClientOptions options_;
    BackoffWait wait_;
    std::atomic<RelayHosting> state_{RelayHosting::notConfigured};

    std::mutex mu_;
    std::shared_ptr<Run> run_;              // the current loop's, cancelled by the next start or stop
    std::uint64_t runID_ = 0;
    std::shared_ptr<net::Stream> hostConn_;  // the tunnel the current loop holds
};

}  // namespace brindle::engine
