#include "platform/windows/send_input.h"

#include <algorithm>

namespace brindle::platform::win {
namespace {

std::uint32_t buttonFlags(int button, bool down) {
    switch (button) {
    case 1: return down ? kMouseLeftDown : kMouseLeftUp;
    case 2: return down ? kMouseRightDown : kMouseRightUp;
    case 3: return down ? kMouseMiddleDown : kMouseMiddleUp;
    default: return 0;
    }
}

}  // namespace

bool extendedRemoteKey(std::int64_t key) {
    return (key >= 0x21 && key <= 0x28) || key == 0x2D || key == 0x2E || key == 0x5B || key == 0x5C || key == 0x5D ||
           key == 0x6F || key == 0x90 || key == 0xA3 || key == 0xA5;
}

Rect SendInputInjector::desktop() {
    auto [w, h] = os_.screenSize();
    if (w < 1 || h < 1) return Rect{};
    return sizedRect(0, 0, static_cast<int>(w), static_cast<int>(h));
}

bool SendInputInjector::absoluteMouse(std::int64_t x, std::int64_t y, std::uint32_t flags, std::uint32_t data) {
    auto [sw, sh] = os_.screenSize();
    MouseInput in;
    in.dx = static_cast<std::int32_t>(x * 65535 / (std::max<std::int64_t>(sw, 2) - 1));
    in.dy = static_cast<std::int32_t>(y * 65535 / (std::max<std::int64_t>(sh, 2) - 1));
    in.data = data;
    in.flags = flags | kMouseAbsolute;
    // Another monitor than the primary (a session showing it): the absolute units span the
    // virtual screen instead. On the primary the record stays as it always was.
    const Rect v = os_.virtualScreen();
    if ((x < 0 || y < 0 || x >= sw || y >= sh) && !isEmpty(v)) {
        in.dx = static_cast<std::int32_t>((x - v.left) * 65535 / (std::max(rectWidth(v), 2) - 1));
        in.dy = static_cast<std::int32_t>((y - v.top) * 65535 / (std::max(rectHeight(v), 2) - 1));
        in.flags |= kMouseVirtualDesk;
    }
    if (os_.sendMouse(in)) return true;
    // Refused (for example towards a window of higher integrity): the older calls may still work.
    os_.setCursorPos(x, y);
    if (std::uint32_t rest = flags & ~kMouseMove; rest != 0) os_.mouseEvent(rest, data);
    return true;
}

bool SendInputInjector::movePointer(std::int32_t x, std::int32_t y) { return absoluteMouse(x, y, kMouseMove, 0); }

bool SendInputInjector::button(std::int32_t x, std::int32_t y, int button, bool down) {
    const std::uint32_t flags = buttonFlags(button, down);
    if (flags == 0) return true;
    return absoluteMouse(x, y, flags | kMouseMove, 0);
}

bool SendInputInjector::wheel(std::int32_t x, std::int32_t y, std::int32_t delta) {
    return absoluteMouse(x, y, kMouseWheel | kMouseMove, static_cast<std::uint32_t>(delta));
}

bool SendInputInjector::key(std::uint16_t vk, std::uint16_t, bool down) {
    if (vk < 1 || vk > 255) return true;
    const std::uint16_t scan = os_.mapVirtualKey(vk);
    std::uint32_t flags = down ? 0 : kKeyUp;
    if (extendedRemoteKey(vk)) flags |= kKeyExtended;
    if (!os_.sendKey({vk, scan, flags})) os_.keybdEvent(static_cast<std::uint8_t>(vk & 0xFF), scan, flags);
    return true;
}

bool SendInputInjector::typeText(std::u32string_view text) {
    bool all = true;
    for (char32_t c : text) {
        // UTF-16: one unit, or a surrogate pair sent as two records each way.
        std::uint16_t units[2];
        int n = 1;
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            units[0] = static_cast<std::uint16_t>(0xD800 + (v >> 10));
            units[1] = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
            n = 2;
        } else {
            units[0] = static_cast<std::uint16_t>(c);
        }
        for (std::uint32_t up : {0u, kKeyUp})
            for (int i = 0; i < n; ++i) all = os_.sendKey({0, units[i], kKeyUnicode | up}) && all;
    }
    return all;
}

}  // namespace brindle::platform::win
