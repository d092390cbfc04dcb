#pragma once
// Mouse and keyboard injection through the XTEST extension, translating the SendInput records
// of InputInjector.
#include <cstdint>
#include <memory>
#include <utility>

#include "core/base/error.h"
#include "core/input/injector.h"

namespace brindle::platform {

using input::InputInjector;
using input::KeyInput;
using input::MouseInput;

// The pixel that an absolute SendInput coordinate (0..65535 across the screen) names on a
// screen `size` pixels across; the inverse of value = pixel × 65535 / (max(size, 2) − 1) for
// every pixel of a screen up to 32768 pixels across. Clamped to the screen.
std::int64_t pixelFromAbsolute(std::int64_t value, std::int64_t size);

class X11Injector : public InputInjector {
public:
    // Opens its own connection to `display` (nullptr: $DISPLAY); fails without XTEST.
    static Result<std::unique_ptr<X11Injector>> open(const char* display = nullptr);
    // Releases keys still held on borrowed keycodes and gives those keycodes back.
    ~X11Injector() override;

    std::pair<std::int64_t, std::int64_t> screenSize() override;
    bool sendMouse(const MouseInput& input) override;
    void setCursorPos(std::int64_t x, std::int64_t y) override;
    void mouseEvent(std::uint32_t flags, std::uint32_t data) override;
    // X has no scan codes: the X keycode − 8 (the evdev code, which matches the PC scan code for
    // most keys), a non-zero stand-in for a key that will go through a borrowed keycode, or 0
    // for a virtual key with no X keysym.
    std::uint16_t mapVirtualKey(std::uint16_t vk) override;
    bool sendKey(const KeyInput& input) override;
    void keybdEvent(std::uint8_t vk, std::uint16_t scan, std::uint32_t flags) override;

    // Returns once the server has handled everything injected so far.
    void sync();

private:
    struct State;
    explicit X11Injector(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

Result<std::unique_ptr<InputInjector>> makeX11Injector(const char* display = nullptr);

}  // namespace brindle::platform
