#pragma once
// The desktop's input in the wire's terms: a pointer at a pixel of the desktop, a button, a
// wheel turn, a key by virtual key and physical key, and text. Each platform turns these into
// its own calls (SendInput on Windows, XTest on X11).
#include <cstdint>
#include <string_view>

#include "core/base/rect.h"

namespace brindle::input {

// Called on the host session's receive thread only (one call at a time). Each returns false
// when the desktop could not take the input (refused, or the window system is gone).
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // The whole desktop in its own pixels (the X root; the primary screen on Windows); empty
    // when there is none.
    virtual Rect desktop() = 0;
    // The pointer to pixel (x, y) of the desktop.
    virtual bool movePointer(std::int32_t x, std::int32_t y) = 0;
    // Button 1 left, 2 right, 3 middle goes down or up with the pointer at (x, y).
    virtual bool button(std::int32_t x, std::int32_t y, int button, bool down) = 0;
    // The wheel turns by `delta` (120 a notch, positive away from the user) at (x, y).
    virtual bool wheel(std::int32_t x, std::int32_t y, std::int32_t delta) = 0;
    // Virtual key 1..255 down or up; `physical` is the controller's physical key (the PC scan
    // code, X keycode − 8), 0 when unknown.
    virtual bool key(std::uint16_t vk, std::uint16_t physical, bool down) = 0;
    // Types Unicode text whatever the desktop's keyboard layout.
    virtual bool typeText(std::u32string_view text) = 0;
};

}  // namespace brindle::input
