#pragma once
// Virtual keys for the keys of an X keyboard layout, derived as Windows' layout tables assign
// them, so that a key's code depends on where it is and what it types unshifted, never on
// Shift or AltGr: letters by their letter, digits by their digit (on either of the first two
// levels, as on French keyboards), punctuation by the VK_OEM_* code the US, German and French
// tables give it, anything else by its position on a US keyboard.
#include <cstdint>
#include <memory>
#include <vector>

namespace brindle::platform {

// `physical` is the X keycode − 8 (the evdev code, the PC scan code for most keys); `level0`
// and `level1` the keysyms of the key's first two levels in the layout in use; `keypad` the
// keysym to take for a keypad key (which one Num Lock picks). 0 when the key has no code.
std::uint16_t virtualKeyForLayoutKey(std::uint16_t physical, std::uint32_t level0, std::uint32_t level1,
                                     std::uint32_t keypad);

// The US layout's virtual key at a physical position; 0 when there is none.
std::uint16_t usVirtualKeyAt(std::uint16_t physical);

}  // namespace brindle::platform
