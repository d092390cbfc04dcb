#pragma once
// The round trip of a v2 session with "rtt" (docs/PROTOCOL.md): each side numbers its pings,
// the other answers each at once with a "pong" of the same number, and the time between the
// two is the link's round trip as the session's own messages see it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/signal.h"
#include "core/protocol/features.h"
#include "core/protocol/wire_message.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

// Pings waiting for their pong; an older one is forgotten once this many newer ones went out,
// so a peer that never answers costs a fixed few bytes.
inline constexpr std::size_t kMaxUnansweredPings = 8;

// The numbered pings of one side of a session. Thread-safe.
class RoundTrips {
public:
    // The number for the next ping, sent now: 1, 2, 3, …
    std::int64_t issue(Clock::time_point now = Clock::now());
    // A pong arrived. Its round trip, or nothing for a number not waiting (never sent, answered
    // already, forgotten).
    std::optional<Clock::duration> answered(std::int64_t seq, Clock::time_point now = Clock::now());
    // The latest round trip measured; nothing before the first pong.
    std::optional<Clock::duration> latest() const;

private:
    mutable std::mutex mu_;
    std::int64_t next_ = 1;
    std::deque<std::pair<std::int64_t, Clock::time_point>> waiting_;  // oldest first
    std::optional<Clock::duration> latest_;
};

// What the host says of its stream in each pong: the JPEG quality of its latest frame and how
// many frames it sent in the time before. The frame task notes frames; the reader samples.
class StreamFigures {
public:
    void frameSent(std::int64_t quality) {
        quality_.store(quality);
        frames_.fetch_add(1);
    }
    std::int64_t quality() const { return quality_.load(); }
    explicit StreamFigures(Clock::time_point start = Clock::now()) : last_(start, 0) {}
    // Frames per second since the previous sample (the start for the first), rounded; nothing
    // when no time passed.
    std::optional<std::int64_t> sampleRate(Clock::time_point now = Clock::now());

private:
    std::atomic<std::int64_t> quality_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::pair<Clock::time_point, std::uint64_t> last_;  // the reader's only
};

// With "rtt" on, answers a numbered ping at once: the pong goes ahead of queued pictures and is
// never waited for (a full control queue drops it; the peer's next ping is answered instead).
// The host's `figures` ride along (null on the controller). Nothing otherwise: without "rtt" a
// ping needs no answer.
void answerPing(transport::FramedConn& conn, const protocol::WireMessage& ping, const protocol::SessionProtocol& spoken,
                StreamFigures* figures = nullptr);

}  // namespace brindle::engine
