/*
 * Turns remote events into absolute mouse records and key records for the host's primary screen.
 * apply finds the screen pixel through hostPointer, which also updates the shared focus, then
 * injects the event and wakes the capture where the picture may change. It records held keys and
 * buttons as it goes, and releaseHeld later injects the matching releases from that record, so the
 * record must follow what was injected.
 */
#include "core/input/injection.h"

#include <algorithm>

namespace brindle::input {
namespace {

constexpr std::int64_t kWheelNotch = 120;

// 0 stands for an unknown button, and apply drops such an event.
std::uint32_t buttonFlags(std::int64_t button, bool down) {
    switch (button) {
    case 1: return down ? kMouseLeftDown : kMouseLeftUp;
    case 2: return down ? kMouseRightDown : kMouseRightUp;
    case 3: return down ? kMouseMiddleDown : kMouseMiddleUp;
    default: return 0;
    }
}

}  // namespace

// The size must be at least 1, since a size of 0 would give -1; apply and releaseHeld check the
// screen size before they get here.
std::int64_t clampPos(std::int64_t value, std::int64_t size) {
    if (value < 0) return 0;
    if (value >= size) return size - 1;
    return value;
}

// These are the navigation and arrow keys, Insert, Delete, the Windows and menu keys, numpad
// divide, Num Lock, right Ctrl and right Alt. Many share a scan code with another key: without the
// flag an arrow could arrive as its numpad twin.
bool extendedRemoteKey(std::int64_t key) {
    return (key >= 0x21 && key <= 0x28) || key == 0x2D || key == 0x2E || key == 0x5B || key == 0x5C || key == 0x5D ||
           key == 0x6F || key == 0x90 || key == 0xA3 || key == 0xA5;
}

std::pair<std::int64_t, std::int64_t> hostPointer(const InputEvent& e, std::int64_t width, std::int64_t height,
                                                  std::int64_t sw, std::int64_t sh, PointerState& pointer) {
    // A button event at exactly (0, 0) counts as one without a position and acts at the focus;
    // releaseHeld relies on this. A move to (0, 0) is a real position.
    bool positioned = e.Kind == InputKind::move || (e.Kind == InputKind::button && !(e.X == 0 && e.Y == 0));
    if (positioned && width > 0 && height > 0) {
        pointer.notePointer(e.X, e.Y);
        // In a space 10,000 wide on a 1920-pixel screen, 5000 gives pixel 960 and 9999 gives 1919;
        // 10,000 would give 1920 and is clamped to 1919.
        return {clampPos(e.X * sw / width, sw), clampPos(e.Y * sh / height, sh)};
    }
    auto [fx, fy] = pointer.pointerFocus();
    if (width <= 0 || height <= 0) return {0, 0};
    return {clampPos(sw * fx / width, sw), clampPos(sh * fy / height, sh)};
}

void injectAbsoluteMouse(InputInjector& inj, std::int64_t sw, std::int64_t sh, std::int64_t x, std::int64_t y,
                         std::uint32_t flags, std::uint32_t data) {
    MouseInput in;
    // Dividing by size - 1 puts the last pixel on 65535: with 1920 pixels, 1919 gives 65535 and
    // 960 gives 32784. The minimum of 2 avoids a division by zero on a one-pixel screen.
    in.dx = static_cast<std::int32_t>(x * 65535 / (std::max<std::int64_t>(sw, 2) - 1));
    in.dy = static_cast<std::int32_t>(y * 65535 / (std::max<std::int64_t>(sh, 2) - 1));
    in.data = data;
    in.flags = flags | kMouseAbsolute;
    if (inj.sendMouse(in)) return;
    // Refused (for example towards a window of higher integrity): the older calls may still work.
    inj.setCursorPos(x, y);
    // setCursorPos has already done the move, so only button or wheel flags are left to send; a
    // pure move ends here.
    if (std::uint32_t rest = flags & ~kMouseMove; rest != 0) inj.mouseEvent(rest, data);
}

void injectRemoteKey(InputInjector& inj, std::int64_t key, bool down) {
    if (key < 1 || key > 255) return;
    const auto vk = static_cast<std::uint16_t>(key);
    const std::uint16_t scan = inj.mapVirtualKey(vk);
    std::uint32_t flags = down ? 0 : kKeyUp;
    if (extendedRemoteKey(key)) flags |= kKeyExtended;
    if (!inj.sendKey({vk, scan, flags})) inj.keybdEvent(static_cast<std::uint8_t>(key & 0xFF), scan, flags);
}

void RemoteInputApplier::apply(const InputEvent& e, std::int64_t width, std::int64_t height) {
    auto [sw, sh] = inj_.screenSize();
    if (sw < 1 || sh < 1) return;
    // Runs for every kind, but a key event ignores the pixel.
    auto [x, y] = hostPointer(e, width, height, sw, sh, pointer_);
    if (e.Kind == InputKind::key) {
        // Auto-repeat injects each key-down again, while the set keeps one entry, so releaseHeld
        // sends one release per key.
        injectRemoteKey(inj_, e.Key, e.Down);
        if (e.Down)
            keysDown_.insert(e.Key);
        else
            keysDown_.erase(e.Key);
        waker_.kickCapture();
    } else if (e.Kind == InputKind::move) {
        injectAbsoluteMouse(inj_, sw, sh, x, y, kMouseMove, 0);
        // Plain hovering does not force captures; a drag does.
        if (pointer_.buttonsHeld() != 0) waker_.kickCapture();
    } else if (e.Kind == InputKind::wheel) {
        // The delta keeps its sign as two's complement: -120 travels as 0xFFFFFF88.
        injectAbsoluteMouse(inj_, sw, sh, x, y, kMouseWheel | kMouseMove,
                            static_cast<std::uint32_t>(static_cast<std::int32_t>(e.Delta)));
        waker_.kickCapture();
    } else if (e.Kind == InputKind::button) {
        std::uint32_t flags = buttonFlags(e.Button, e.Down);
        // Past this point the button is 1 to 3, which keeps the shift below in range.
        if (flags == 0) return;
        pointer_.noteButton(e.Button, e.Down);
        const std::uint32_t bit = 1u << (e.Button - 1);
        buttonsDown_ = e.Down ? (buttonsDown_ | bit) : (buttonsDown_ & ~bit);
        injectAbsoluteMouse(inj_, sw, sh, x, y, flags | kMouseMove, 0);
        waker_.kickCapture();
    }
}

void RemoteInputApplier::releaseHeld() {
    // Makes a second call harmless, such as the destructor's after an explicit release.
    if (keysDown_.empty() && buttonsDown_ == 0) return;
    auto [sw, sh] = inj_.screenSize();
    for (std::int64_t key : keysDown_) injectRemoteKey(inj_, key, false);
    keysDown_.clear();
    for (std::int64_t button = 1; button <= 3; ++button) {
        if (!(buttonsDown_ & (1u << (button - 1)))) continue;
        // Done even without a screen, so that the shared pointer state does not keep a button held
        // after this session has let go.
        pointer_.noteButton(button, false);
        if (sw >= 1 && sh >= 1) {
            // Position (0, 0) makes hostPointer use the focus, so a drag ends where the pointer
            // last was and not in the corner.
            InputEvent at{InputKind::button, 0, 0, button, false};
            auto [x, y] = hostPointer(at, kInputSpace, kInputSpace, sw, sh, pointer_);
            injectAbsoluteMouse(inj_, sw, sh, x, y, buttonFlags(button, false) | kMouseMove, 0);
        }
    }
    buttonsDown_ = 0;
    waker_.kickCapture();
}

}  // namespace brindle::input
