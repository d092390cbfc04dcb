#pragma once
// What input injection shares with the host's capture side: where the remote pointer was put
// last, which remote buttons are held down, and how to wake the capture after input.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace brindle::input {

// One per host, shared by every session's injection and frame loop. Thread-safe.
class PointerState {
public:
    // Last remote pointer position in the 10000 × 10000 space; negative values are ignored.
    void notePointer(std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0) return;
        std::lock_guard lk(focusMu_);
        focus_ = {x, y};
    }
    std::pair<std::int64_t, std::int64_t> pointerFocus() const {
        std::lock_guard lk(focusMu_);
        return focus_;
    }
    // The focus in pixels of a width × height picture.
    std::pair<std::int64_t, std::int64_t> focusPixel(std::int64_t width, std::int64_t height) const {
        auto [x, y] = pointerFocus();
        return {x * std::max<std::int64_t>(width, 1) / 10000, y * std::max<std::int64_t>(height, 1) / 10000};
    }

    // Remote mouse buttons 1 to 3 held down: bits 0 to 2.
    void noteButton(std::int64_t button, bool down) {
        if (button < 1 || button > 3) return;
        const std::uint32_t bit = 1u << (button - 1);
        if (down)
            heldButtons_.fetch_or(bit);
        else
            heldButtons_.fetch_and(~bit);
    }
    std::uint32_t buttonsHeld() const { return heldButtons_.load(); }
    // A new host session starts with no buttons held.
    void clearButtons() { heldButtons_.store(0); }

private:
    mutable std::mutex focusMu_;
    std::pair<std::int64_t, std::int64_t> focus_{0, 0};
    std::atomic<std::uint32_t> heldButtons_{0};
};

// Told after every injected event that can change the screen.
class CaptureWaker {
public:
    virtual ~CaptureWaker() = default;
    // Never blocks.
    virtual void kickCapture() = 0;
};

}  // namespace brindle::input
