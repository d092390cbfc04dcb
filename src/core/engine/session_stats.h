#pragma once
// What a controller session counts for the connection panel (SessionStats, events.h): the
// pictures it applied, the bytes each way (its connection counts them), the round trip and the
// host's quality when "rtt" is on; sampled once a second.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/signal.h"
#include "core/engine/events.h"
#include "core/engine/session_rtt.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

inline constexpr Clock::duration kStatsInterval = std::chrono::seconds(1);

class SessionMeter {
public:
    SessionMeter(std::shared_ptr<transport::FramedConn> conn, Route route, const protocol::SessionProtocol& spoken);

    // Called on the session's reading thread.
    void pictureApplied() { frames_.fetch_add(1); }
    // What a pong of the host said. A quality outside 1..100 is no JPEG quality and a negative
    // rate no rate: both are left out.
    void hostFigures(std::int64_t quality, std::optional<std::int64_t> framesPerSecond) {
        if (quality >= 1 && quality <= 100) quality_.store(quality);
        if (framesPerSecond && *framesPerSecond >= 0) hostRate_.store(*framesPerSecond);
    }
    RoundTrips& roundTrips() { return roundTrips_; }

    // A new sample, with rates since the previous one (since the start for the first).
    SessionStats sample(std::int64_t width, std::int64_t height, Clock::time_point now = Clock::now());
    // The latest sample; before the first, the route and protocol with nothing counted.
    SessionStats latest() const;

private:
    const std::shared_ptr<transport::FramedConn> conn_;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::int64_t> quality_{0};
    std::atomic<std::int64_t> hostRate_{-1};
    RoundTrips roundTrips_;

    mutable std::mutex mu_;
    SessionStats latest_;
    Clock::time_point lastAt_;
    std::uint64_t lastFrames_ = 0;
};

// Calls `tick` every `interval` on a thread of its own until destroyed (which stops and joins
// it; no tick runs after that).
class StatsTicker {
public:
    StatsTicker(Clock::duration interval, std::function<void()> tick);
    ~StatsTicker();
    StatsTicker(const StatsTicker&) = delete;
    StatsTicker& operator=(const StatsTicker&) = delete;

private:
    OneShot stop_;
    std::thread thread_;
};

}  // namespace brindle::engine
