#include "platform/keyboard.h"

#include <windows.h>

namespace brindle::platform {
namespace {

// The window system reports an extended key with 0x100 set; MapVirtualKeyW wants the E0 prefix.
UINT prefixed(std::uint32_t scan) { return (scan & 0x100) ? 0xE000 | (scan & 0xFF) : scan & 0xFF; }

}  // namespace

std::uint16_t virtualKeyForKey(std::uint32_t scan, std::uint32_t vk) {
    vk &= 0xFF;  // the window procedure's wParam; its low byte is what a key message holds
    if (scan & 0x100) {
        // Extended keys (arrows, editing keys, the right-hand modifiers) type nothing, so no
        // layout moves them: the message's code, with the side of Ctrl and Alt.
        if (vk == VK_CONTROL) return VK_RCONTROL;
        if (vk == VK_MENU) return VK_RMENU;
        if (vk != 0) return static_cast<std::uint16_t>(vk);
    } else if (scan >= 0x47 && scan <= 0x53 && vk != 0) {
        // The keypad: what Num Lock made of the key, as the message says.
        return static_cast<std::uint16_t>(vk);
    }
    if (scan != 0) {
        // The current layout's code for the key, the sides of Shift, Ctrl and Alt apart.
        if (UINT code = MapVirtualKeyW(prefixed(scan), MAPVK_VSC_TO_VK_EX); code > 0 && code < 256)
            return static_cast<std::uint16_t>(code);
    }
    return static_cast<std::uint16_t>(vk);
}

std::uint16_t physicalKeyFor(std::uint32_t scan) { return static_cast<std::uint16_t>(prefixed(scan)); }

}  // namespace brindle::platform
