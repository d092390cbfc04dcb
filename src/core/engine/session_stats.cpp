/*
 * Turns running totals into per-second figures by comparing each sample with the one before it.
 * The reading side bumps atomics, while the mutex guards the previous sample, its time and its
 * frame count, which must move together. A separate ticker thread supplies the regular beat and
 * knows nothing of what it calls.
 */
#include "core/engine/session_stats.h"

#include <algorithm>

namespace brindle::engine {

namespace {

std::uint64_t perSecond(std::uint64_t count, Clock::duration over) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(over).count();
    if (us <= 0) return 0;
    // Rounds to nearest: 3 bytes over 2 s are 1.5, reported as 2.
    return static_cast<std::uint64_t>(static_cast<double>(count) * 1e6 / static_cast<double>(us) + 0.5);
}

}  // namespace

SessionMeter::SessionMeter(std::shared_ptr<transport::FramedConn> conn, Route route,
                           const protocol::SessionProtocol& spoken)
    : conn_(std::move(conn)), lastAt_(Clock::now()) {
    latest_.route = route;
    latest_.protocol = spoken;
    // What the handshake cost is not the session's traffic.
    latest_.bytesIn = conn_->bytesReceived();
    latest_.bytesOut = conn_->bytesSent();
}

SessionStats SessionMeter::sample(std::int64_t width, std::int64_t height, Clock::time_point now) {
    std::lock_guard lk(mu_);
    // Starting from the previous sample carries over route, protocol and any figure without a
    // newer value.
    SessionStats s = latest_;
    const Clock::duration over = now - lastAt_;
    const std::uint64_t frames = frames_.load();
    s.width = width;
    s.height = height;
    s.bytesIn = conn_->bytesReceived();
    s.bytesOut = conn_->bytesSent();
    // Needs the old totals, so latest_ is replaced only at the end.
    s.bytesInPerSecond = perSecond(s.bytesIn - latest_.bytesIn, over);
    s.bytesOutPerSecond = perSecond(s.bytesOut - latest_.bytesOut, over);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(over).count();
    s.updatesPerSecond = us > 0 ? static_cast<double>(frames - lastFrames_) * 1e6 / static_cast<double>(us) : 0;
    if (s.protocol.has(protocol::Feature::rtt)) {
        if (auto rtt = roundTrips_.latest()) s.roundTrip = std::chrono::duration_cast<std::chrono::microseconds>(*rtt);
        // Zero means no quality was reported yet, as -1 does for the rate below.
        if (const auto q = quality_.load(); q > 0) s.quality = static_cast<int>(q);
        if (const auto r = hostRate_.load(); r >= 0) s.framesPerSecond = static_cast<double>(r);
    }
    latest_ = s;
    lastAt_ = now;
    lastFrames_ = frames;
    return s;
}

SessionStats SessionMeter::latest() const {
    std::lock_guard lk(mu_);
    return latest_;
}

// Deadlines advance by the interval, so short ticks cause no drift. After an overrun the next tick
// runs at once, without a burst: due at 10 s and finished at 12.5 s, it next fires at 12.5 s, not
// 11 s.
StatsTicker::StatsTicker(Clock::duration interval, std::function<void()> tick)
    : thread_([this, interval, tick = std::move(tick)] {
          for (auto due = Clock::now() + interval; !stop_.waitUntil(due);) {
              tick();
              due = std::max(due + interval, Clock::now());
          }
      }) {}

StatsTicker::~StatsTicker() {
    // Must precede the join, which otherwise waits forever; a tick already running finishes first.
    stop_.set();
    thread_.join();
}

}  // namespace brindle::engine
