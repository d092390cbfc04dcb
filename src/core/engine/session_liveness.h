#pragma once
// How a v2 session shows that its peer is alive ("ping", docs/PROTOCOL.md): each side sends a
// ping every second, and the controller counts every arrival as life, so a peer that stopped
// (a frozen process, a link that swallows everything) is noticed within seconds, long before
// TCP gives up on it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/signal.h"
#include "core/engine/session_rtt.h"
#include "core/protocol/features.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

inline constexpr Clock::duration kPingInterval = std::chrono::seconds(1);
// Nothing heard for this long and the peer counts as stalled.
inline constexpr Clock::duration kQuietLimit = std::chrono::seconds(5);

// Sends a "ping" on `conn` every `interval` until destroyed (which stops and joins its thread)
// or the connection fails. Nothing is started unless the session turned "ping" or "rtt" on: a
// v1 peer never sees one. With "rtt" each ping carries the next number of `roundTrips`. A ping
// is skipped while an earlier control message still waits, so a stalled link does not pile
// them up.
class SessionPings {
public:
    SessionPings(std::shared_ptr<transport::FramedConn> conn, const protocol::SessionProtocol& protocol,
                 Clock::duration interval = kPingInterval, RoundTrips* roundTrips = nullptr);
    ~SessionPings();
    SessionPings(const SessionPings&) = delete;
    SessionPings& operator=(const SessionPings&) = delete;

private:
    void run();

    const std::shared_ptr<transport::FramedConn> conn_;
    const Clock::duration interval_;
    RoundTrips* const roundTrips_;  // set only when "rtt" is on
    OneShot stop_;
    std::thread thread_;
};

// Decides from arrivals whether the peer is quiet: `onChange(true)` once nothing arrived for
// `quiet`, `onChange(false)` at the first arrival after that. Runs on a thread of its own that
// sleeps until the deadline the last arrival set, so arrivals cost an atomic store and wake it
// only while the peer counts as quiet; `onChange` runs on that thread.
class LivenessWatch {
public:
    LivenessWatch(Clock::duration quiet, std::function<void(bool quiet)> onChange);
    ~LivenessWatch();  // stops and joins the thread; no onChange runs after it
    LivenessWatch(const LivenessWatch&) = delete;
    LivenessWatch& operator=(const LivenessWatch&) = delete;

    // Something arrived. Never blocks.
    void arrived();

private:
    void run();

    const Clock::duration quiet_;
    std::function<void(bool)> onChange_;
    std::atomic<Clock::rep> last_;   // the latest arrival, as Clock ticks
    std::atomic<bool> quietNow_{false};
    OneSlot woke_;  // an arrival while quiet
    OneShot stop_;
    std::thread thread_;
};

}  // namespace brindle::engine
