#pragma once
// State that input injection and every host frame pipeline share for the whole process.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/base/signal.h"

namespace brindle {

class HostShared {
public:
    // Serialises whole frames (capture, encode, offer) across sessions: the screen source
    // reuses one image.
    std::mutex captureLock;
    // Raised after injected input; one pending wake-up at most.
    OneSlot captureKick;

    // Last remote pointer position in the 10000 × 10000 space; negative values are ignored.
    void notePointer(std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0) return;
        std::lock_guard lk(focusMu_);
        focus_ = {x, y};
    }
    std::pair<std::int64_t, std::int64_t> pointerFocus() {
        std::lock_guard lk(focusMu_);
        return focus_;
    }
    // The focus in pixels of a width × height picture.
    std::pair<std::int64_t, std::int64_t> focusPixel(std::int64_t width, std::int64_t height) {
        auto [x, y] = pointerFocus();
        return {x * std::max<std::int64_t>(width, 1) / 10000, y * std::max<std::int64_t>(height, 1) / 10000};
    }

    // Tells the next capture to let the display catch up, and wakes the pipeline.
    void kickCapture() {
        inputFlush_.store(true);
        captureKick.raise();
    }
    bool consumeInputFlush() { return inputFlush_.exchange(false); }

    // Remote mouse buttons 1 to 3 held down: bits 0 to 2.
    std::atomic<std::uint32_t> heldButtons{0};

private:
    std::mutex focusMu_;
    std::pair<std::int64_t, std::int64_t> focus_{0, 0};
    std::atomic<bool> inputFlush_{false};
};

// The one instance the program uses; tests make their own.
HostShared& processHostShared();

}  // namespace brindle
