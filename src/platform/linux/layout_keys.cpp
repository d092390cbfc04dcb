#include "platform/linux/layout_keys.h"

#include "platform/linux/keymap.h"

#include <X11/keysym.h>

#include <array>

namespace brindle::platform {
namespace {

// Level-0 punctuation and the VK_OEM_* code of its key: the US keys, then the German and French
// ones. Keysyms two layouts give different codes are settled by position below.
struct Oem {
    std::uint32_t sym;
    std::uint16_t vk;
};
constexpr Oem kOem[] = {
    {XK_minus, 0xBD}, {XK_equal, 0xBB}, {XK_bracketleft, 0xDB}, {XK_bracketright, 0xDD}, {XK_semicolon, 0xBA},
    {XK_apostrophe, 0xDE}, {XK_grave, 0xC0}, {XK_backslash, 0xDC}, {XK_comma, 0xBC}, {XK_period, 0xBE},
    {XK_slash, 0xBF}, {XK_less, 0xE2},
    // German
    {XK_ssharp, 0xDB}, {XK_dead_acute, 0xDD}, {XK_udiaeresis, 0xBA}, {XK_plus, 0xBB}, {XK_odiaeresis, 0xC0},
    {XK_adiaeresis, 0xDE}, {XK_dead_circumflex, 0xDC}, {XK_numbersign, 0xBF},
    // French
    {XK_twosuperior, 0xDE}, {XK_parenright, 0xDB}, {XK_dollar, 0xBA}, {XK_ugrave, 0xC0}, {XK_asterisk, 0xDC},
    {XK_colon, 0xBF}, {XK_exclam, 0xDF},
};

// Keysym at a position with a code of its own there: French ';' and '^'.
struct Placed {
    std::uint16_t physical;
    std::uint32_t sym;
    std::uint16_t vk;
};
constexpr Placed kPlaced[] = {
    {51, XK_semicolon, 0xBE},
    {26, XK_dead_circumflex, 0xDD},
};

// evdev codes 0..88 on a US keyboard (the main block; the rest have keysyms of their own).
constexpr std::array<std::uint16_t, 89> kUs = [] {
    std::array<std::uint16_t, 89> t{};
    const char* rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int starts[] = {2, 16, 30, 44};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; rows[r][i] != 0; ++i) t[starts[r] + i] = static_cast<std::uint16_t>(rows[r][i]);
    t[12] = 0xBD, t[13] = 0xBB, t[26] = 0xDB, t[27] = 0xDD, t[39] = 0xBA, t[40] = 0xDE, t[41] = 0xC0;
    t[43] = 0xDC, t[51] = 0xBC, t[52] = 0xBE, t[53] = 0xBF, t[86] = 0xE2;
    return t;
}();

bool isKeypad(std::uint32_t sym) { return sym >= XK_KP_Space && sym <= XK_KP_9; }

// Keysyms that name a key rather than a character: function, editing, modifier and media keys.
bool namesAKey(std::uint32_t sym) {
    return (sym >= 0xFF00 && sym <= 0xFFFF) || (sym >= 0xFE00 && sym < XK_dead_grave) || sym >= 0x10080000;
}

}  // namespace

std::uint16_t usVirtualKeyAt(std::uint16_t physical) { return physical < kUs.size() ? kUs[physical] : 0; }

std::uint16_t virtualKeyForLayoutKey(std::uint16_t physical, std::uint32_t level0, std::uint32_t level1,
                                     std::uint32_t keypad) {
    if (isKeypad(level0)) return virtualKeyForKeysym(keypad);
    if (namesAKey(level0)) {
        // XK_space is printable but keeps its key's code, as do Return, Tab and the like.
        return virtualKeyForKeysym(level0);
    }
    if (level0 == XK_space) return 0x20;
    if (level0 >= XK_a && level0 <= XK_z) return static_cast<std::uint16_t>(0x41 + (level0 - XK_a));
    if (level0 >= XK_A && level0 <= XK_Z) return static_cast<std::uint16_t>(level0);
    for (std::uint32_t sym : {level0, level1})
        if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint16_t>(sym);
    for (const Placed& p : kPlaced)
        if (p.physical == physical && p.sym == level0) return p.vk;
    for (const Oem& o : kOem)
        if (o.sym == level0) return o.vk;
    return usVirtualKeyAt(physical);
}

}  // namespace brindle::platform
