/*
 * Runs a session's frame loop: capture the screen, send what differs from the last picture, and
 * fit quality and size to the time that writes take. PipelineState carries the memory between
 * rounds, above all `previous`, the picture the controller is taken to have once the queue is
 * written. streamHostFrameResend chooses between a whole picture and changed regions, and
 * forEachStreamPart encodes and emits the parts. Input cuts waits short and drops queued parts,
 * whose regions are then owed and sent from a newer capture. The loop has no successful end: a
 * requested stop is returned as an error too.
 */
#include "core/host/frame_loop.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/protocol/tile_payload.h"
#include "core/stream/frame_diff.h"
#include "core/stream/tile_codec.h"

namespace brindle::host {

using protocol::marshalBinaryJPEG;
using protocol::marshalBinaryTiles;
using stream::dirtyTiles;

// --- adaptation ------------------------------------------------------------------------------

void StreamAdapt::note(std::int64_t w, std::int64_t b) {
    // `w` is the time of the latest write in nanoseconds and `b` the size of the frame just
    // offered. Zero, when there is no write to judge by, changes nothing.
    if (w <= 0) return;
    if (w > 80'000'000) {
        // Over 80 ms quality drops by 10, and falling below 52 trades picture size for quality. At
        // width limit 1920 and quality 60, the result 50 is too low, so the limit becomes 1280x720
        // and quality 64. At width limit 1024 and quality 55 no smaller size is left, so quality
        // stops at 52.
        quality -= 10;
        if (quality < 52) {
            quality = 64;
            if (widthLimit > 1280) {
                widthLimit = 1280;
                heightLimit = 720;
            } else if (widthLimit > 1024) {
                widthLimit = 1024;
                heightLimit = 576;
            } else {
                quality = 52;  // the smallest size is reached
            }
        }
    } else if (w > 50'000'000) {
        // Between 50 and 80 ms quality alone gives way: 70 becomes 64, and 55 stops at 52.
        quality = std::max<std::int64_t>(quality - 6, 52);
    } else if (w < 20'000'000 && b < 49'152) {
        // Writes under 20 ms with frames under 48 KiB raise quality by 3 until it is at least 92,
        // so 91 ends at 94. After that the size limit returns to 1920x1080 in one jump, not by the
        // steps it came down. From 20 to 50 ms, or with larger frames, everything stays as it is,
        // which keeps the settings from swinging.
        if (quality < 92) {
            quality += 3;
        } else if (widthLimit < 1920) {
            widthLimit = 1920;
            heightLimit = 1080;
        }
    }
}

// --- geometry --------------------------------------------------------------------------------

namespace {
// Right and bottom are exclusive. Crossed edges count as empty too, which is what clipRects gets
// when two rectangles do not overlap.
bool isEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }
std::int64_t area(const Rect& r) {
    return isEmpty(r) ? 0 : std::int64_t(r.right - r.left) * std::int64_t(r.bottom - r.top);
}
Rect rect(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
    return Rect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r),
                static_cast<std::int32_t>(b)};
}
}  // namespace

std::vector<Rect> stripRects(std::int64_t width, std::int64_t height, std::int64_t n) {
    // Capped at the height so that no strip is thinner than one row; a height of 0 gives no
    // strips.
    n = std::min(std::max<std::int64_t>(n, 1), height);
    std::vector<Rect> out;
    for (std::int64_t i = 0; i < n; ++i) {
        // One strip's bottom is computed exactly like the next one's top, so there are no gaps or
        // overlaps: height 10 in 3 strips gives 0-3, 3-6 and 6-10.
        std::int64_t top = height * i / n, bottom = height * (i + 1) / n;
        if (top != bottom) out.push_back(rect(0, top, width, bottom));
    }
    return out;
}

std::vector<Rect> clipRects(const std::vector<Rect>& rects, const Rect& b) {
    std::vector<Rect> out;
    for (const auto& r : rects) {
        Rect c{std::max(r.left, b.left), std::max(r.top, b.top), std::min(r.right, b.right), std::min(r.bottom, b.bottom)};
        if (!isEmpty(c)) out.push_back(c);
    }
    return out;
}

// Empty rectangles are passed over, as their corners would stretch the result. With nothing left
// the answer is the empty rectangle at 0,0.
Rect boundsOf(const std::vector<Rect>& rects) {
    Rect acc{0, 0, 0, 0};
    for (const auto& r : rects) {
        if (isEmpty(r)) continue;
        if (isEmpty(acc)) {
            acc = r;
            continue;
        }
        acc = {std::min(acc.left, r.left), std::min(acc.top, r.top), std::max(acc.right, r.right),
               std::max(acc.bottom, r.bottom)};
    }
    return acc;
}

// The distance is left squared, since it serves for ordering. A rectangle from 0,0 to 64,64 has
// its centre at 32,32, so a focus at 100,32 gives 68 * 68 = 4624.
std::int64_t rectFocusDist(const Rect& r, std::int64_t fx, std::int64_t fy) {
    std::int64_t cx = (std::int64_t(r.left) + r.right) / 2, cy = (std::int64_t(r.top) + r.bottom) / 2;
    return (cx - fx) * (cx - fx) + (cy - fy) * (cy - fy);
}

void sortRectsByFocus(std::vector<Rect>& rects, std::int64_t fx, std::int64_t fy) {
    std::stable_sort(rects.begin(), rects.end(), [&](const Rect& a, const Rect& b) {
        return rectFocusDist(a, fx, fy) < rectFocusDist(b, fx, fy);
    });
}

// Removes empty and exactly equal rectangles; ones that merely overlap all stay. Each is searched
// for among those kept, so the cost grows with the square of the count.
std::vector<Rect> unionRects(std::vector<Rect> base, const std::vector<Rect>& extra) {
    base.insert(base.end(), extra.begin(), extra.end());
    std::vector<Rect> out;
    out.reserve(base.size());
    for (const auto& r : base) {
        if (isEmpty(r) || std::find(out.begin(), out.end(), r) != out.end()) continue;
        out.push_back(r);
    }
    return out;
}

// Overlapping rectangles count twice, so the result can exceed 1; it is meant for comparing with a
// threshold.
double tileDirtyFraction(const std::vector<Rect>& rects, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    std::int64_t sum = 0;
    for (const auto& r : rects) sum += area(r);
    return static_cast<double>(sum) / static_cast<double>(width * height);
}

// Batches grow as 1, 2, 4, 8 and then stay at 16, so the tiles nearest the focus go out in small
// parts first. 40 tiles make batches of 1, 2, 4, 8, 16 and 9.
std::size_t tileBatchSize(std::size_t index) { return index < 4 ? std::size_t{1} << index : 16; }

// --- producing parts -------------------------------------------------------------------------

Status forEachStreamPart(const RGBAImage* image, const std::optional<RGBAImage>& previous, std::int64_t quality,
                         bool full, const std::vector<Rect>& extra, const input::PointerState& pointer,
                         const PartEmitter& emitPart,
                         const std::vector<Rect>* dirty) {
    if (!image || image->width <= 0 || image->height <= 0) return fail("empty screen capture");
    if (!emitPart) return fail("missing stream emitter");
    const int width = image->width, height = image->height;
    const int q = static_cast<int>(std::clamp<std::int64_t>(quality, 0, 100));

    // A missing or differently sized previous picture forces a whole JPEG even when `full` is
    // false, because there is nothing to compare tile by tile.
    if (full || !previous || previous->width != width || previous->height != height) {
        auto jpeg = stream::encodeJPEG(image->view(), q);
        if (!jpeg) return fail(jpeg.error());
        return emitPart(std::make_shared<const Bytes>(marshalBinaryJPEG(width, height, *jpeg)), rect(0, 0, width, height),
                    true);
    }

    // The extra regions have to be added by hand: `previous` may already hold their present
    // content, so a comparison would not report them.
    std::vector<Rect> rects = dirty ? *dirty : dirtyTiles(&*previous, image);
    if (!extra.empty()) rects = unionRects(std::move(rects), extra);
    if (rects.empty()) return ok();

    // With this much changed, strips over the whole picture replace single tiles. They are emitted
    // with the full-refresh flag set, so the caller restarts its refresh timer after them as after
    // a JPEG.
    if (tileDirtyFraction(rects, width, height) >= kStripFraction || rects.size() > kStripMaxRects) {
        for (const auto& strip : stripRects(width, height, kStripCount)) {
            auto tiles = stream::encodeTiles(image->view(), std::span<const Rect>(&strip, 1), q);
            if (!tiles) return fail(tiles.error());
            if (auto st = emitPart(std::make_shared<const Bytes>(marshalBinaryTiles(width, height, *tiles)), strip, true); !st)
                return st;
        }
        return ok();
    }

    auto [fx, fy] = pointer.focusPixel(width, height);
    sortRectsByFocus(rects, fx, fy);
    std::size_t at = 0;
    for (std::size_t batch = 0; at < rects.size(); ++batch) {
        std::size_t n = std::min(tileBatchSize(batch), rects.size() - at);
        std::vector<Rect> part(rects.begin() + static_cast<std::ptrdiff_t>(at),
                               rects.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        auto tiles = stream::encodeTiles(image->view(), part, q);
        if (!tiles) return fail(tiles.error());
        // The part is offered under one rectangle around all its tiles, which may also cover
        // unchanged ground between them.
        if (auto st = emitPart(std::make_shared<const Bytes>(marshalBinaryTiles(width, height, *tiles)), boundsOf(part), false);
            !st)
            return st;
    }
    return ok();
}

// --- one frame -------------------------------------------------------------------------------

Result<std::int64_t> streamHostFrameResend(FrameSink& sink, const RGBAImage& image, PipelineState& state,
                                           const std::vector<Rect>& extra, const input::PointerState& pointer,
                                           Clock::time_point now, const std::optional<std::vector<Rect>>& changed) {
    const bool sameSize =
        state.previous && state.previous->width == image.width && state.previous->height == image.height;
    // The periodic refresh waits while writes are slow, as a whole picture would add to the load.
    // The first frame is whole regardless.
    const bool periodic = state.lastFullRefresh && sameSize && now - *state.lastFullRefresh >= kFullRefreshEvery &&
                          sink.lastWrite() < kFullRefreshMaxWrite;
    const bool full = !state.lastFullRefresh || !state.previous || periodic;
    // True while nothing but full refreshes has been sent since the last one and quality has not
    // risen above that one's; sending the picture again would then improve nothing.
    const bool refreshAddsNothing = !state.changedSinceFull && state.adapt.quality <= state.fullQuality;
    std::vector<Rect> clipped = clipRects(extra, rect(0, 0, image.width, image.height));
    // Compared once per frame: the walk below reuses the result.
    std::optional<std::vector<Rect>> dirty;
    // A due refresh is compared as well if it would add nothing, so that a still screen can end at
    // the zero below. That return leaves lastFullRefresh and the adaptation untouched, so the
    // refresh stays due and the question comes up again next frame.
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
    // This condition matches the JPEG case. Strips also set the full-refresh flag but are drawn
    // over an existing base, so they must not count as a whole frame here.
    if (bytes > 0 && (full || !sameSize)) state.wholeQueued = std::pair{image.width, image.height};
    // All parts of one frame carry the same flag, so the last one speaks for the frame.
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
    // The write time is that of the latest write the sink knows, not necessarily one of this
    // frame's parts, which may still be queued.
    state.adapt.note(std::chrono::duration_cast<std::chrono::nanoseconds>(sink.lastWrite()).count(), bytes);
    return bytes;
}

namespace {

// What one attempt at a frame came to.
enum class FrameOutcome { streamed, unchanged, skipped };

// Where a run of captures into one frame may have changed it: the union of what each one said,
// or anywhere once one of them could not tell.
void addChanged(std::optional<std::vector<Rect>>& into, const stream::CaptureResult& r) {
    // No value means "anywhere", and once reached it holds for the rest of the run. An empty list
    // is the opposite: nothing changed.
    if (!into) return;
    if (!r.changed()) {
        into.reset();
        return;
    }
    into->insert(into->end(), r.changed()->begin(), r.changed()->end());
}

// Waits for the screen to show the effect of input: until something differs from what the
// controller already has, or 40 ms passed. `state.current` holds a good capture on entry;
// `changed` gathers what the captures tell. While the captures say where the screen changed,
// `screenChanged` tells when it does, and reading again waits for that.
stream::CaptureResult recaptureUntilDirty(const CaptureFn& capture, PipelineState& state, std::int64_t wl,
                                          std::int64_t hl, std::optional<std::vector<Rect>>& changed,
                                          OneSlot& screenChanged) {
    auto deadline = Clock::now() + kRecaptureWindow;
    const RGBAImage& image = state.current;
    auto clean = [&] {
        // With no picture of the same size to compare against, anything captured counts as new and
        // the waiting ends at once.
        if (!state.previous || state.previous->width != image.width || state.previous->height != image.height)
            return false;
        return changed ? stream::dirtyTilesWithin(*state.previous, image, *changed).empty()
                       : dirtyTiles(&*state.previous, &image).empty();
    };
    while (clean() && Clock::now() < deadline) {
        if (changed) {
            // A negative result means that the time ran out. The capture at hand is still good, so
            // the function goes on to report success and the frame may turn out unchanged.
            if (waitAny({&screenChanged}, deadline) < 0) break;
        } else {
            // The screen offers nothing to wait on; a short pause between reads it is.
            std::this_thread::sleep_for(kRecapturePoll);
        }
        auto again = capture(state.current, wl, hl);
        if (!again.ok()) return again;
        addChanged(changed, again);
    }
    return stream::CaptureResult::success();
}

Result<FrameOutcome> captureAndStream(FrameSink& sink, const CaptureFn& capture, PipelineState& state,
                                      const std::vector<Rect>& extra, CaptureCoordinator& coordinator,
                                      const input::PointerState& pointer) {
    // Held until the function returns, so it also spans the wait for input to show; other
    // sessions' frames queue behind it meanwhile.
    auto frameLock = coordinator.lockFrame();
    auto captured = capture(state.current, state.adapt.widthLimit, state.adapt.heightLimit);
    // Kept apart from `captured`, which the recapture below overwrites with a result that does not
    // list the regions gathered so far.
    std::optional<std::vector<Rect>> changed = captured.changed();
    // Give input a moment to show, unless dropped parts are waiting to go out again: the
    // controller lacks those regions now, so they must not wait for the screen to change.
    if (captured.ok() && state.kicked && extra.empty())
        captured = recaptureUntilDirty(capture, state, state.adapt.widthLimit, state.adapt.heightLimit, changed,
                                       coordinator.changed());
    switch (captured.status()) {
    case stream::CaptureStatus::success:
        break;
    case stream::CaptureStatus::temporaryFailure:
        return FrameOutcome::skipped;
    case stream::CaptureStatus::permanentFailure:
        return fail(captured.error());
    }
    if (state.current.width <= 0 || state.current.height <= 0) return fail("empty screen capture");
    auto sent = streamHostFrameResend(sink, state.current, state, extra, pointer, Clock::now(), changed);
    if (!sent) return fail(sent.error());
    return *sent > 0 ? FrameOutcome::streamed : FrameOutcome::unchanged;
}

// What became of the last whole frame offered. Dropped before it left, it is owed like any
// other region (the next frame sends strips over it) as long as an earlier whole frame of this
// size reached the controller; without one, the controller has no base for strips or tiles, and
// the next frame is whole again.
void noteWholeFrame(PipelineState& state, bool queueLeft, bool wholeDropped) {
    if (wholeDropped) {
        state.wholeQueued.reset();
        const bool base = state.previous && state.wholeDelivered &&
                          *state.wholeDelivered == std::pair{state.previous->width, state.previous->height};
        if (!base) state.previous.reset();
    } else if (queueLeft && state.wholeQueued) {
        // The whole frame has left if the queue is empty or if what was dropped from it did not
        // include that frame. Its size moves to wholeDelivered and the mark is cleared, so that it
        // counts once.
        state.wholeDelivered = std::exchange(state.wholeQueued, std::nullopt);
    }
}

// (kicked, keep going). `changed`, when given, ends the wait early without counting as input.
std::pair<bool, bool> waitCapture(OneShot& done, OneSlot& kick, OneSlot* changed, Clock::duration wait) {
    // The frame used up its interval, so this polls instead of waiting. A pending kick is taken
    // before the stop is looked at, so a stop can come one frame later.
    if (wait <= Clock::duration::zero()) {
        if (kick.take()) return {true, true};
        if (done.isSet()) return {false, false};
        return {false, true};
    }
    // A slot nobody raises fills the third place when there is no `changed`. The default case
    // takes both a screen change and the end of the wait.
    OneSlot never;
    switch (waitAny({&kick, &done, changed ? changed : &never}, Clock::now() + wait)) {
    case 0: return {true, true};
    case 1: return {false, false};
    default: return {false, true};
    }
}

}  // namespace

Status runHostFrameLoop(FrameSink& sink, OneShot& done, const CaptureFn& capture, CaptureCoordinator& coordinator,
                        const input::PointerState& pointer) {
    PipelineState state;
    for (;;) {
        auto start = Clock::now();
        // Regions of parts dropped before a skipped frame are still owed to the controller.
        std::vector<Rect> extra = std::exchange(state.owed, {});
        bool queueLeft = sink.pendingCount() == 0;
        bool wholeDropped = false;
        if (!queueLeft) {
            // A kick already seen by the last wait skips this one and goes straight to dropping
            // the queue.
            if (!state.kicked) {
                auto [kicked, okay] = sink.waitDrainOrKick(done, coordinator.kick(), kQueueDrainWait);
                if (!okay) return fail(sink.err().value_or(Error::closed()));
                state.kicked = kicked;
            }
            if (state.kicked) {
                // Queued parts show the screen before the input, so they are taken back. Their
                // content was copied into `previous` when they were offered, so without adding
                // their regions to `extra` the controller would keep the old picture there.
                auto dropped = sink.takePending();
                extra = unionRects(std::move(extra), dropped.rects);
                wholeDropped = dropped.wholeFrame;
                queueLeft = !wholeDropped;
            } else {
                // Asked again because the wait can also end by its time limit with parts still
                // queued; those stay queued and the new frame goes behind them.
                queueLeft = sink.pendingCount() == 0;
            }
        }
        noteWholeFrame(state, queueLeft, wholeDropped);
        // The order matters: a change raised during the capture stays pending for the wait below,
        // while clearing afterwards would lose it.
        coordinator.changed().take();  // this capture sees whatever changed so far
        auto outcome = captureAndStream(sink, capture, state, extra, coordinator, pointer);
        if (!outcome) return fail(outcome.error());
        // A skipped frame sent nothing, so the regions go back into the state for the next round;
        // otherwise they would be forgotten.
        if (*outcome == FrameOutcome::skipped) state.owed = std::move(extra);
        // After a quiet frame a change starts the next one at once; while the screen keeps
        // changing, frames keep their pace.
        OneSlot* changed = *outcome == FrameOutcome::unchanged ? &coordinator.changed() : nullptr;
        // The time already spent is subtracted, so frames start one interval apart; a frame that
        // took longer gives a negative wait, which waitCapture handles as a poll.
        auto [kicked, goOn] = waitCapture(done, coordinator.kick(), changed, kFrameInterval - (Clock::now() - start));
        state.kicked = kicked;
        if (!goOn) return fail(Error::closed());
    }
}

}  // namespace brindle::host
