/*
 * Spaces writes at a share of the rate the path was measured to carry. After each piece, wrote
 * counts the bytes taken between blocked writes, has measured turn a long enough span into a new
 * path rate, and moves next_ on by the piece's size over rate. Until the first measurement rate
 * returns 0 and next_ stays put.
 */
#include "core/transport/link_pacer.h"

#include <algorithm>

namespace brindle::transport {

namespace {
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

double LinkPacer::rate(Clock::time_point now) const {
    if (path_ <= 0) return 0;
    return std::max(kFloor, path_ * (now < drainUntil_ ? kDrainShare : share_));
}

void LinkPacer::measured(double rate, Clock::time_point at) {
    path_ = rate;
    share_ = kCruise;
    probes_ = 0;
    // Sending at kDrainShare leaves the rest of the path to empty the backlog, hence kDrainBytes
    // over that remainder.
    const double drainSeconds = kDrainBytes / (path_ * (1 - kDrainShare));
    drainUntil_ = at + std::min(kMaxDrain, std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(drainSeconds)));
}

void LinkPacer::wrote(std::size_t bytes, Clock::time_point start, Clock::time_point end, bool blocked) {
    // A piece that started as soon as it was allowed was held back by the spacing.
    const bool heldBack = path_ > 0 && start <= next_ + kBlockedWrite;
    // Counting a pause that spacing did not cause would make the path look slower than it is.
    if (spanStart_ && start - lastEnd_ >= kIdleGap && !heldBack) spanStart_.reset();
    if (spanStart_ && heldBack && start > lastEnd_) spanSpaced_ += start - lastEnd_;
    lastEnd_ = end;
    if (blocked) {
        lastBlocked_ = end;
        if (spanStart_) {
            spanBytes_ += bytes;
            spanBlocked_ += end - start;
        }
        if (spanStart_ && end - *spanStart_ >= kMeasureSpan) {
            const Clock::duration span = end - *spanStart_;
            if (seconds(spanBlocked_) >= kBlockedShare * seconds(span - spanSpaced_))
                measured(static_cast<double>(spanBytes_) / seconds(span), end);
        }
        // A span starts at the end of a blocked write, so that write's own bytes are not counted
        // in it.
        if (!spanStart_ || end - *spanStart_ >= kMeasureSpan) {
            spanStart_ = end;
            spanBytes_ = 0;
            spanBlocked_ = {};
            spanSpaced_ = {};
        }
    } else {
        spanBytes_ += bytes;
        if (heldBack && end >= drainUntil_ && end - lastBlocked_ >= kProbeAfter && end - lastProbe_ >= kProbeEvery) {
            // The step doubles every kProbeStepsPerDoubling probes, and the cap keeps the shift
            // within int.
            share_ += kProbeStep * static_cast<double>(1 << std::min(probes_ / kProbeStepsPerDoubling, 20));
            ++probes_;
            lastProbe_ = end;
        }
    }
    if (const double r = rate(end); r > 0) {
        const auto spacing =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(bytes) / r));
        // A late start earns no credit: 50,000 bytes at 1,000,000 per second set next_ 50 ms after
        // the later time.
        next_ = std::max(next_, start) + spacing;
    }
}

}  // namespace brindle::transport
