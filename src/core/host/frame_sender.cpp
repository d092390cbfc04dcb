#include "core/host/frame_sender.h"

#include <algorithm>

#include "core/lossless/codec.h"
#include "core/motion/find_moves.h"
#include "core/protocol/lossless_payload.h"
#include "core/motion/moves.h"
#include "core/protocol/move_payload.h"
#include "core/stream/frame_diff.h"

namespace brindle::host {

using stream::dirtyTiles;

namespace {

// Looks for moves from the previous picture to `image` where the screen changed, offers them
// as one part and applies them to the previous picture, which then holds what the controller
// will: returns the bytes offered (0 when there was nothing to move). A source the controller
// lacks (a dropped part's region, sent again in this frame) is not moved from.
Result<std::int64_t> offerMoves(FrameSink& sink, const RGBAImage& image, PipelineState& state,
                                const std::vector<Rect>& where, const std::vector<Rect>& owed, Clock::time_point now) {
    auto moves = motion::findMoves(*state.previous, image, where);
    std::erase_if(moves, [&](const motion::Move& m) {
        return std::any_of(owed.begin(), owed.end(), [&](const Rect& r) { return intersects(m.src, r); });
    });
    if (moves.empty()) return 0;
    std::vector<protocol::MoveRecord> records;
    std::vector<Rect> targets;
    for (const auto& m : moves) {
        records.push_back(motion::toRecord(m));
        targets.push_back(m.dst());
    }
    auto payload = std::make_shared<const Bytes>(protocol::marshalMoves(image.width, image.height, records));
    const auto size = static_cast<std::int64_t>(payload->size());
    if (auto st = sink.offerCapture(std::move(payload), boundsOf(targets), false); !st) return fail(st.error());
    motion::applyMoves(*state.previous, moves);
    if (state.protocol.has(protocol::Feature::lossless)) state.exactness.moved(moves, now);
    return size;
}

// Sends the lossy tiles that have stood still long enough again without loss, nearest the
// pointer first, one part at a time and only while nothing else waits to go out. `image`
// equals the previous picture there: they have not changed.
Result<std::int64_t> refine(FrameSink& sink, const RGBAImage& image, PipelineState& state,
                            const input::PointerState& pointer, Clock::time_point now) {
    if (sink.pendingCount() > 0) return 0;
    const auto next = state.exactness.nextDue(kRefineAfter);
    if (!next || *next > now) return 0;
    auto [fx, fy] = pointer.focusPixel(image.width, image.height);
    auto due = state.exactness.due(now, kRefineAfter, kRefineTilesPerPart, static_cast<int>(fx), static_cast<int>(fy));
    std::vector<protocol::LosslessTile> tiles;
    std::vector<Rect> sent;
    std::size_t bytes = 0;
    for (const Rect& r : due) {
        auto encoded = lossless::encode(image.sub(r));
        if (!encoded) return fail(encoded.error());
        bytes += encoded->body.size();
        tiles.push_back({r.left, r.top, rectWidth(r), rectHeight(r), encoded->method, std::move(encoded->body)});
        sent.push_back(r);
        if (bytes >= kRefinePartBytes) break;
    }
    if (tiles.empty()) return 0;
    auto payload = std::make_shared<const Bytes>(protocol::marshalLosslessTiles(image.width, image.height, tiles));
    const auto size = static_cast<std::int64_t>(payload->size());
    if (auto st = sink.offerCapture(std::move(payload), boundsOf(sent), false); !st) return fail(st.error());
    for (const Rect& r : sent) state.exactness.sentExact(r, now);
    return size;
}

}  // namespace

Result<std::int64_t> streamHostFrameResend(FrameSink& sink, const RGBAImage& image, PipelineState& state,
                                           const std::vector<Rect>& extra, const input::PointerState& pointer,
                                           Clock::time_point now, const std::optional<std::vector<Rect>>& changed) {
    const bool sameSize =
        state.previous && state.previous->width == image.width && state.previous->height == image.height;
    const bool exactTiles = state.protocol.has(protocol::Feature::lossless);
    const bool periodic = !exactTiles && state.lastFullRefresh && sameSize &&
                          now - *state.lastFullRefresh >= kFullRefreshEvery && sink.lastWrite() < kFullRefreshMaxWrite;
    const bool full = !state.lastFullRefresh || !state.previous || periodic;
    const bool refreshAddsNothing = !state.changedSinceFull && state.adapt.quality <= state.fullQuality;
    std::vector<Rect> clipped = clipRects(extra, makeRect(0, 0, image.width, image.height));
    // Compared once per frame: the walk below reuses the result.
    std::optional<std::vector<Rect>> dirty;
    auto compare = [&] {
        dirty = changed ? stream::dirtyTilesWithin(*state.previous, image, *changed) : dirtyTiles(&*state.previous, &image);
    };
    if (sameSize && (!full || refreshAddsNothing)) {
        compare();
        if (clipped.empty() && dirty->empty()) {
            if (!exactTiles || full) return 0;
            auto refined = refine(sink, image, state, pointer, now);
            if (!refined) return fail(refined.error());
            if (*refined > 0)
                state.adapt.note(std::chrono::duration_cast<std::chrono::nanoseconds>(sink.lastWrite()).count(), *refined);
            return *refined;
        }
    }

    std::int64_t bytes = 0;
    if (dirty && !full && !dirty->empty() && state.protocol.has(protocol::Feature::moves)) {
        auto moved = offerMoves(sink, image, state, changed ? *changed : *dirty, clipped, now);
        if (!moved) return fail(moved.error());
        if (*moved > 0) {
            bytes += *moved;
            compare();  // what the moves did not explain
        }
    }

    bool lastWasFull = false;
    const ExactPlan plan{&state.exactness, now};
    auto st = forEachStreamPart(&image, state.previous, state.adapt.quality, full, clipped, pointer,
                                [&](std::shared_ptr<const Bytes> payload, const Rect& r, bool fullRefresh) -> Status {
                                    lastWasFull = fullRefresh;
                                    bytes += static_cast<std::int64_t>(payload->size());
                                    return sink.offerCapture(std::move(payload), r, fullRefresh);
                                },
                                dirty && !full ? &*dirty : nullptr, exactTiles ? &plan : nullptr);
    if (!st) return fail(st.error());
    if (bytes > 0) sink.noteFrame(state.adapt.quality);
    if (bytes > 0 && (full || !sameSize)) state.wholeQueued = std::pair{image.width, image.height};
    if (lastWasFull) {
        state.lastFullRefresh = now;
        state.fullQuality = state.adapt.quality;
        state.changedSinceFull = false;
    } else if (bytes > 0) {
        state.changedSinceFull = true;
    }
    // Outside the dirty tiles the two pictures are equal already.
    if (dirty && !full) stream::copyRegions(*state.previous, image, *dirty);
    else stream::copyRGBA(state.previous, image);
    state.adapt.note(std::chrono::duration_cast<std::chrono::nanoseconds>(sink.lastWrite()).count(), bytes);
    return bytes;
}

}  // namespace brindle::host
