#pragma once
// The Windows virtual-key code of a key the desktop reported, for sending to a remote PC.
#include <cstdint>

namespace brindle::platform {

// Derived from the key's physical position in the layout in use (as Windows derives it), so
// a key's press and release always carry the same code whatever Shift or AltGr do.
// `scanCode` is what the window system reported for the physical key (the X keycode, the PC
// scan code on Windows), `nativeKey` what it reported for the key's meaning (an X keysym, the
// virtual-key code on Windows), taken when the physical key says nothing. 0 when the key has
// no code. Any thread.
std::uint16_t virtualKeyForKey(std::uint32_t scanCode, std::uint32_t nativeKey);

// The physical key as the wire carries it: the PC scan code, 0xE0xx for an extended key; on X
// the keycode − 8. 0 when unknown.
std::uint16_t physicalKeyFor(std::uint32_t scanCode);

}  // namespace brindle::platform
