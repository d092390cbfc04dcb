#pragma once
// Windows virtual-key codes and X keysyms, both ways, for the US layout's keys.
#include <cstdint>

namespace brindle::platform {

// The X keysym a Windows virtual-key code presses; 0 (NoSymbol) when there is none.
// `extended` picks the twin Windows marks with kKeyExtended: keypad Enter, right Ctrl
// and right Alt for the generic VK_RETURN, VK_CONTROL and VK_MENU.
std::uint32_t keysymForVirtualKey(std::uint16_t vk, bool extended = false);

// The virtual-key code of the key that types an X keysym: upper- and lower-case letters and
// shifted punctuation give the code of the key itself. 0 when there is none.
std::uint16_t virtualKeyForKeysym(std::uint32_t keysym);

}  // namespace brindle::platform
