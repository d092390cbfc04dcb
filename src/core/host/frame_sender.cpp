#include "core/host/frame_sender.h"

#include "core/stream/frame_diff.h"

namespace brindle::host {

using stream::dirtyTiles;

Result<std::int64_t> streamHostFrameResend(FrameSink& sink, const RGBAImage& image, PipelineState& state,
                                           const std::vector<Rect>& extra, const input::PointerState& pointer,
                                           Clock::time_point now, const std::optional<std::vector<Rect>>& changed) {
    const bool sameSize =
        state.previous && state.previous->width == image.width && state.previous->height == image.height;
    const bool periodic = state.lastFullRefresh && sameSize && now - *state.lastFullRefresh >= kFullRefreshEvery &&
                          sink.lastWrite() < kFullRefreshMaxWrite;
    const bool full = !state.lastFullRefresh || !state.previous || periodic;
    const bool refreshAddsNothing = !state.changedSinceFull && state.adapt.quality <= state.fullQuality;
    std::vector<Rect> clipped = clipRects(extra, makeRect(0, 0, image.width, image.height));
    // Compared once per frame: the walk below reuses the result.
    std::optional<std::vector<Rect>> dirty;
    if (sameSize && (!full || refreshAddsNothing)) {
        dirty = changed ? stream::dirtyTilesWithin(*state.previous, image, *changed) : dirtyTiles(&*state.previous, &image);
        if (clipped.empty() && dirty->empty()) return 0;
    }

    bool lastWasFull = false;
    std::int64_t bytes = 0;
    auto st = forEachStreamPart(&image, state.previous, state.adapt.quality, full, clipped, pointer,
                                [&](std::shared_ptr<const Bytes> payload, const Rect& r, bool fullRefresh) -> Status {
                                    lastWasFull = fullRefresh;
                                    bytes += static_cast<std::int64_t>(payload->size());
                                    return sink.offerCapture(std::move(payload), r, fullRefresh);
                                },
                                dirty && !full ? &*dirty : nullptr);
    if (!st) return fail(st.error());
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
