#pragma once
// Spaces screen-update writes so that they do not queue up inside the network. A path slower
// than the pictures fills every buffer on the way (the sender's socket, routers, a proxy), and
// whatever is written next, such as the tile under a typed key, waits behind all of it.
//
// While writes keep blocking on a full path, the pacer measures how fast it drains. It then spaces
// writes at half that rate for a moment, so the buffers empty, and at a little under it
// afterwards. After a while without a blocked write it tries faster, in steps that grow while
// the path keeps taking them, until writes block again and a new measure is taken. Until the
// first measure nothing is spaced.
//
// Times are passed in, so the rules can be followed without a clock.
#include <chrono>
#include <cstddef>
#include <optional>

#include "core/base/signal.h"

namespace brindle::transport {

class LinkPacer {
public:
    // The largest piece written at once while writes are spaced: small pieces spread a part
    // over time instead of handing the network one burst. Until then pieces are larger, so a
    // fast path pays for few writes.
    static constexpr std::size_t kChunk = 16 * 1024;
    static constexpr std::size_t kUnspacedChunk = 256 * 1024;
    // A write blocked on the path when it took this long and the system still held at least
    // kBacklog bytes unsent after it. A slow write alone may only mean that the writer lost its
    // processor for a while; measuring that would slow down a fast path.
    static constexpr Clock::duration kBlockedWrite = std::chrono::milliseconds(2);
    static constexpr std::size_t kBacklog = 32 * 1024;
    // One measure spans at least this long, from one blocked write to a later one: both times
    // the path was just full, so what was written in between is what it drained.
    static constexpr Clock::duration kMeasureSpan = std::chrono::milliseconds(200);
    // Only a span that spent at least this share of its time (less the waits the spacing itself
    // made) in blocked writes measures the path; two short stalls of a busy reader with
    // free-flowing writes between do not.
    static constexpr double kBlockedShare = 0.5;
    // A pause this long between writes, not made by the spacing, may have let the path run
    // empty: the span starts over.
    static constexpr Clock::duration kIdleGap = std::chrono::milliseconds(100);
    // After a measure: this share of the path rate until about kDrainBytes have drained (at
    // most kMaxDrain), then kCruise of it.
    static constexpr double kDrainShare = 0.5;
    static constexpr double kDrainBytes = 256.0 * 1024;
    static constexpr Clock::duration kMaxDrain = std::chrono::seconds(2);
    static constexpr double kCruise = 0.9;
    // Without a blocked write for kProbeAfter, the share grows by kProbeStep once per
    // kProbeEvery while the spacing holds writes back; the step doubles every
    // kProbeStepsPerDoubling steps.
    static constexpr Clock::duration kProbeAfter = std::chrono::seconds(10);
    static constexpr Clock::duration kProbeEvery = std::chrono::seconds(1);
    static constexpr double kProbeStep = 0.05;
    static constexpr int kProbeStepsPerDoubling = 3;
    // Never spaced below this, bytes per second: a stall of the reader is not a path rate, and
    // a part spaced at this rate still ends well before its write deadline.
    static constexpr double kFloor = 128.0 * 1024;

    // The largest piece to write next.
    std::size_t pieceSize() const { return path_ > 0 ? kChunk : kUnspacedChunk; }
    // When the next piece may start; a time not after now means at once.
    Clock::time_point nextStart() const { return next_; }
    // One piece of `bytes` was written from `start` to `end`; `blocked` as above.
    void wrote(std::size_t bytes, Clock::time_point start, Clock::time_point end, bool blocked);
    // Bytes per second the writes are spaced at, at `now`; 0 while nothing is spaced.
    double rate(Clock::time_point now) const;
    // The path's rate as last measured; 0 before the first measure.
    double pathRate() const { return path_; }

private:
    void measured(double rate, Clock::time_point at);

    double path_ = 0;
    double share_ = kCruise;
    Clock::time_point drainUntil_{};
    int probes_ = 0;
    Clock::time_point next_{};
    // The span being measured: since when (none while closed), bytes written, time spent in
    // blocked writes and in waits of the spacing.
    std::optional<Clock::time_point> spanStart_;
    std::size_t spanBytes_ = 0;
    Clock::duration spanBlocked_{};
    Clock::duration spanSpaced_{};
    Clock::time_point lastEnd_{};
    Clock::time_point lastBlocked_{};
    Clock::time_point lastProbe_{};
};

}  // namespace brindle::transport
