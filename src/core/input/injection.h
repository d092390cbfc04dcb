#pragma once
// Turning accepted remote events into operating-system input on the host.
#include <cstdint>
#include <set>
#include <utility>

#include "core/input/injector.h"
#include "core/input/pointer_state.h"
#include "core/input/sanitize.h"

namespace brindle::input {

// Below 0 gives 0; size or more gives size − 1.
[[nodiscard]] std::int64_t clampPos(std::int64_t value, std::int64_t size);
// Virtual keys injected with the extended-key flag.
[[nodiscard]] bool extendedRemoteKey(std::int64_t key);
// The host pixel an event acts on. Moves and positioned button events also become the
// pointer focus; everything else acts at the focus.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> hostPointer(const InputEvent& e, std::int64_t width,
                                                                std::int64_t height, std::int64_t screenWidth,
                                                                std::int64_t screenHeight, PointerState& pointer);
void injectAbsoluteMouse(InputInjector& inj, std::int64_t screenWidth, std::int64_t screenHeight, std::int64_t x,
                         std::int64_t y, std::uint32_t flags, std::uint32_t data);
void injectRemoteKey(InputInjector& inj, std::int64_t key, bool down);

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

    // One sanitized event in a width × height normalised space (10000 × 10000 on the wire).
    void apply(const InputEvent& event, std::int64_t width, std::int64_t height);
    // Lets go of every key and button this session still holds.
    void releaseHeld();

private:
    InputInjector& inj_;
    PointerState& pointer_;
    CaptureWaker& waker_;
    std::set<std::int64_t> keysDown_;
    std::uint32_t buttonsDown_ = 0;  // this session's own, bits 0 to 2
};

}  // namespace brindle::input
