#include "platform/keyboard.h"

namespace brindle::platform {

// The window procedure's wParam already is the code; its low byte is what a key message holds.
std::uint16_t virtualKeyForNativeKey(std::uint32_t vk) { return static_cast<std::uint16_t>(vk & 0xFF); }

}  // namespace brindle::platform
