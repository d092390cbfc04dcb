#pragma once
// Turning accepted remote events into desktop input on the host.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/rect.h"
#include "core/input/injector.h"
#include "core/input/pointer_state.h"
#include "core/input/sanitize.h"

namespace brindle::input {

// Below 0 gives 0; size or more gives size − 1.
[[nodiscard]] std::int64_t clampPos(std::int64_t value, std::int64_t size);
// The desktop pixel inside `area` an event acts on. Moves and positioned button events also
// become the pointer focus; everything else acts at the focus.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> hostPointer(const InputEvent& e, std::int64_t width,
                                                                std::int64_t height, const Rect& area,
                                                                PointerState& pointer);

// One controller session's input. Applies events in arrival order on the session's receive
// thread and remembers the keys and buttons the controller holds down, so that a session that
// ends mid-drag or mid-shortcut does not leave them stuck on the host.
class RemoteInputApplier {
public:
    RemoteInputApplier(InputInjector& injector, PointerState& pointer, CaptureWaker& waker)
        : inj_(injector), pointer_(pointer), waker_(waker) {}
    ~RemoteInputApplier() { releaseHeld(); }
    RemoteInputApplier(const RemoteInputApplier&) = delete;
    RemoteInputApplier& operator=(const RemoteInputApplier&) = delete;

    // The desktop pixels the remote space covers (a monitor, say); an empty area means the
    // injector's whole desktop, which is the default. Any thread.
    void setTargetArea(Rect area);
    // One sanitized event in a width × height normalised space (10000 × 10000 on the wire).
    void apply(const InputEvent& event, std::int64_t width, std::int64_t height);
    // Lets go of every key and button this session still holds.
    void releaseHeld();

private:
    Rect area();

    InputInjector& inj_;
    PointerState& pointer_;
    CaptureWaker& waker_;
    std::mutex areaMu_;
    Rect target_{};
    std::map<std::int64_t, std::uint16_t> keysDown_;  // virtual key → the physical key it went down with
    std::uint32_t buttonsDown_ = 0;                   // this session's own, bits 0 to 2
};

}  // namespace brindle::input
