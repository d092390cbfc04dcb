#include "platform/keyboard.h"

#include <windows.h>

namespace brindle::platform {
namespace {

// The window system reports an extended key with 0x100 set; MapVirtualKeyW wants the E0 prefix.
UINT prefixed(std::uint32_t scan) { return (scan & 0x100) ? 0xE000 | (scan & 0xFF) : scan & 0xFF; }

}  // namespace

std::uint16_t virtualKeyForKey(std::uint32_t scan, std::uint32_t vk) {
    if (scan != 0) {
        // The current layout's code for the key, the sides of each modifier apart.
        if (UINT code = MapVirtualKeyW(prefixed(scan), MAPVK_VSC_TO_VK_EX); code > 0 && code < 256)
            return static_cast<std::uint16_t>(code);
    }
    // The window procedure's wParam already is the code; its low byte is what a key message holds.
    return static_cast<std::uint16_t>(vk & 0xFF);
}

std::uint16_t physicalKeyFor(std::uint32_t scan) { return static_cast<std::uint16_t>(prefixed(scan)); }

}  // namespace brindle::platform
