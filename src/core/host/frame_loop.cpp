#include "core/host/frame_loop.h"

#include <thread>
#include <utility>

#include "core/stream/frame_diff.h"

namespace brindle::host {

using stream::dirtyTiles;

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
                        const input::PointerState& pointer, const protocol::SessionProtocol& protocol) {
    PipelineState state;
    state.protocol = protocol;
    for (;;) {
        auto start = Clock::now();
        // Regions of parts dropped before a skipped frame are still owed to the controller.
        std::vector<Rect> extra = std::exchange(state.owed, {});
        bool queueLeft = sink.pendingCount() == 0;
        bool wholeDropped = false;
        if (!queueLeft) {
            if (!state.kicked) {
                auto [kicked, okay] = sink.waitDrainOrKick(done, coordinator.kick(), kQueueDrainWait);
                if (!okay) return fail(sink.err().value_or(Error::closed()));
                state.kicked = kicked;
            }
            if (state.kicked) {
                auto dropped = sink.takePending();
                extra = unionRects(std::move(extra), dropped.rects);
                wholeDropped = dropped.wholeFrame;
                queueLeft = !wholeDropped;
            } else {
                queueLeft = sink.pendingCount() == 0;
            }
        }
        noteWholeFrame(state, queueLeft, wholeDropped);
        coordinator.changed().take();  // this capture sees whatever changed so far
        auto outcome = captureAndStream(sink, capture, state, extra, coordinator, pointer);
        if (!outcome) return fail(outcome.error());
        if (*outcome == FrameOutcome::skipped) state.owed = std::move(extra);
        // After a quiet frame a change starts the next one at once; while the screen keeps
        // changing, frames keep their pace.
        OneSlot* changed = *outcome == FrameOutcome::unchanged ? &coordinator.changed() : nullptr;
        auto [kicked, goOn] = waitCapture(done, coordinator.kick(), changed, kFrameInterval - (Clock::now() - start));
        state.kicked = kicked;
        if (!goOn) return fail(Error::closed());
    }
}

}  // namespace brindle::host
