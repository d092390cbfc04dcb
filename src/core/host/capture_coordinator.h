#pragma once
// What every host session's frame loop shares on one PC: the lock that lets one frame at a
// time be captured, encoded and offered, and the wake-up that injected input raises.
#include <atomic>
#include <mutex>

#include "core/base/signal.h"
#include "core/input/pointer_state.h"

namespace brindle::host {

class CaptureCoordinator final : public input::CaptureWaker {
public:
    // Tells the next capture to let the display catch up, and wakes the frame loop.
    void kickCapture() override {
        inputFlush_.store(true);
        kick_.raise();
    }
    // Wakes the frame loop because the screen changed: no input to wait for, and nothing
    // queued is dropped for it.
    void wake() { changed_.raise(); }
    OneSlot& changed() { return changed_; }
    // Read and cleared in one step by the capture that follows input.
    bool consumeInputFlush() { return inputFlush_.exchange(false); }
    // Raised by kickCapture; one pending wake-up at most.
    OneSlot& kick() { return kick_; }

    // Held across the capture, encoding and offering of one frame, so that the frames of
    // several sessions are made in turn.
    std::unique_lock<std::mutex> lockFrame() { return std::unique_lock(frameMu_); }

private:
    std::mutex frameMu_;
    OneSlot kick_;
    OneSlot changed_;
    std::atomic<bool> inputFlush_{false};
};

}  // namespace brindle::host
