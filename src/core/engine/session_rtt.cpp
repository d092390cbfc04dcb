/*
 * Times a link by remembering when each ping number was issued and subtracting that when its pong
 * returns. The answering side copies the number into the pong and can add stream figures. Ping
 * bookkeeping is under one mutex; the frame counters are atomics, so noting a frame takes no lock.
 */
#include "core/engine/session_rtt.h"

namespace brindle::engine {

std::int64_t RoundTrips::issue(Clock::time_point now) {
    std::lock_guard lk(mu_);
    const std::int64_t seq = next_++;
    waiting_.emplace_back(seq, now);
    // With a limit of 8, issuing number 9 drops number 1, whose late pong then finds no match.
    if (waiting_.size() > kMaxUnansweredPings) waiting_.pop_front();
    return seq;
}

std::optional<Clock::duration> RoundTrips::answered(std::int64_t seq, Clock::time_point now) {
    std::lock_guard lk(mu_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->first != seq) continue;
        const auto rtt = now - it->second;
        // Older pings still unanswered were overtaken: a pong never comes out of order.
        waiting_.erase(waiting_.begin(), it + 1);
        latest_ = rtt;
        return rtt;
    }
    return std::nullopt;
}

std::optional<Clock::duration> RoundTrips::latest() const {
    std::lock_guard lk(mu_);
    return latest_;
}

std::optional<std::int64_t> StreamFigures::sampleRate(Clock::time_point now) {
    const std::uint64_t frames = frames_.load();
    // Avoids dividing by zero; last_ stays put, so these frames count in the next sample.
    if (now <= last_.first) return std::nullopt;
    const double seconds = std::chrono::duration<double>(now - last_.first).count();
    // Adding 0.5 before truncation rounds: 45 frames in 1.5 s give 30.
    const auto rate = static_cast<std::int64_t>(static_cast<double>(frames - last_.second) / seconds + 0.5);
    last_ = std::pair{now, frames};
    return rate;
}

void answerPing(transport::FramedConn& conn, const protocol::WireMessage& ping, const protocol::SessionProtocol& spoken,
                StreamFigures* figures) {
    if (!spoken.has(protocol::Feature::rtt) || ping.Seq <= 0) return;
    auto pong = protocol::messageOfType(protocol::MessageType::pong);
    pong.Seq = ping.Seq;
    if (figures) {
        pong.Quality = figures->quality();
        pong.Fps = figures->sampleRate();
    }
    // A zero wait queues it and returns: the reader goes on reading meanwhile.
    (void)conn.send(pong, Clock::duration::zero());
}

}  // namespace brindle::engine
