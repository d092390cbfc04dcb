/*
 * Translates between Windows virtual-key codes and X keysyms with two tables built at compile
 * time. The forward table is indexed by code; the reverse one is derived from it, extended with
 * upper-case letters and extra keysyms, and sorted for binary search. A new named key therefore
 * reaches both directions through one entry. The round trip is not exact: generic Shift, 0x10,
 * gives XK_Shift_L, which maps back to the left-hand code 0xA0.
 */
#include "platform/linux/keymap.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace brindle::platform {
namespace {

using Pair = std::pair<std::uint16_t, std::uint32_t>;  // virtual key, keysym

// Everything except letters, digits and function keys, which follow ranges.
constexpr Pair kNamed[] = {
    {0x03, XK_Cancel}, {0x08, XK_BackSpace}, {0x09, XK_Tab}, {0x0C, XK_Clear}, {0x0D, XK_Return},
    {0x10, XK_Shift_L}, {0x11, XK_Control_L}, {0x12, XK_Alt_L}, {0x13, XK_Pause}, {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape}, {0x20, XK_space}, {0x21, XK_Prior}, {0x22, XK_Next}, {0x23, XK_End}, {0x24, XK_Home},
    {0x25, XK_Left}, {0x26, XK_Up}, {0x27, XK_Right}, {0x28, XK_Down}, {0x29, XK_Select}, {0x2A, XK_Print},
    {0x2B, XK_Execute}, {0x2C, XK_Print}, {0x2D, XK_Insert}, {0x2E, XK_Delete}, {0x2F, XK_Help},
    {0x5B, XK_Super_L}, {0x5C, XK_Super_R}, {0x5D, XK_Menu},
    {0x60, XK_KP_0}, {0x61, XK_KP_1}, {0x62, XK_KP_2}, {0x63, XK_KP_3}, {0x64, XK_KP_4},
    {0x65, XK_KP_5}, {0x66, XK_KP_6}, {0x67, XK_KP_7}, {0x68, XK_KP_8}, {0x69, XK_KP_9},
    {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add}, {0x6C, XK_KP_Separator}, {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock}, {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L}, {0xA1, XK_Shift_R}, {0xA2, XK_Control_L}, {0xA3, XK_Control_R}, {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {0xAD, XF86XK_AudioMute}, {0xAE, XF86XK_AudioLowerVolume}, {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext}, {0xB1, XF86XK_AudioPrev}, {0xB2, XF86XK_AudioStop}, {0xB3, XF86XK_AudioPlay},
    {0xBA, XK_semicolon}, {0xBB, XK_equal}, {0xBC, XK_comma}, {0xBD, XK_minus}, {0xBE, XK_period},
    {0xBF, XK_slash}, {0xC0, XK_grave}, {0xDB, XK_bracketleft}, {0xDC, XK_backslash}, {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
};

// Slots that nothing fills stay 0, which callers read as "no keysym". Letters give the lower-case
// keysym, so 0x43 yields XK_c.
constexpr std::array<std::uint32_t, 256> kForward = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint16_t c = 0; c < 26; ++c) t[0x41 + c] = XK_a + c;
    for (std::uint16_t c = 0; c < 10; ++c) t[0x30 + c] = XK_0 + c;
    for (std::uint16_t c = 0; c < 24; ++c) t[0x70 + c] = XK_F1 + c;
    for (auto [vk, sym] : kNamed) t[vk] = sym;
    return t;
}();

// Keysyms the forward table does not produce, or produces for more than one code.
constexpr Pair kReverseOnly[] = {
    {0x0D, XK_KP_Enter}, {0x09, XK_ISO_Left_Tab}, {0xA5, XK_ISO_Level3_Shift}, {0xA4, XK_Meta_L},
    {0xA5, XK_Meta_R}, {0x2C, XK_Sys_Req}, {0x03, XK_Break},
    // The keypad with Num Lock off.
    {0x24, XK_KP_Home}, {0x25, XK_KP_Left}, {0x26, XK_KP_Up}, {0x27, XK_KP_Right}, {0x28, XK_KP_Down},
    {0x21, XK_KP_Prior}, {0x22, XK_KP_Next}, {0x23, XK_KP_End}, {0x0C, XK_KP_Begin}, {0x2D, XK_KP_Insert},
    {0x2E, XK_KP_Delete},
    // Shifted digits and punctuation on the US layout.
    {0x31, XK_exclam}, {0x32, XK_at}, {0x33, XK_numbersign}, {0x34, XK_dollar}, {0x35, XK_percent},
    {0x36, XK_asciicircum}, {0x37, XK_ampersand}, {0x38, XK_asterisk}, {0x39, XK_parenleft},
    {0x30, XK_parenright}, {0xBA, XK_colon}, {0xBB, XK_plus}, {0xBC, XK_less}, {0xBD, XK_underscore},
    {0xBE, XK_greater}, {0xBF, XK_question}, {0xC0, XK_asciitilde}, {0xDB, XK_braceleft}, {0xDC, XK_bar},
    {0xDD, XK_braceright}, {0xDE, XK_quotedbl},
};

// Counts the entries kReverse will hold, because an array size must be known before the array is
// filled. The filter here has to match the one in kReverse: counting too few makes the fill run
// past the end and fail to compile, counting too many leaves zero entries that sort to the front.
constexpr std::size_t kReverseSize = [] {
    std::size_t n = std::size(kReverseOnly);
    // The skipped codes share a keysym with another code, such as 0x2A and 0x2C, which both give
    // XK_Print; keeping both would trip the uniqueness check below.
    for (std::size_t vk = 0; vk < 256; ++vk)
        if (kForward[vk] != 0 && (vk < 0x10 || vk > 0x12) && vk != 0x2A) ++n;
    return n + 26;  // upper-case letters
}();

// Sorted by keysym for binary search. The generic VK_SHIFT, VK_CONTROL and VK_MENU and VK_PRINT
// stay out: the sided codes and VK_SNAPSHOT are what a key press reports.
constexpr std::array<std::pair<std::uint32_t, std::uint16_t>, kReverseSize> kReverse = [] {
    std::array<std::pair<std::uint32_t, std::uint16_t>, kReverseSize> t{};
    std::size_t n = 0;
    for (std::size_t vk = 0; vk < 256; ++vk)
        if (kForward[vk] != 0 && (vk < 0x10 || vk > 0x12) && vk != 0x2A)
            t[n++] = {kForward[vk], static_cast<std::uint16_t>(vk)};
    // The forward table holds only lower-case letters, so the upper-case ones are added with the
    // same codes: XK_A and XK_a both give 0x41.
    for (std::uint16_t c = 0; c < 26; ++c) t[n++] = {XK_A + c, static_cast<std::uint16_t>(0x41 + c)};
    for (auto [vk, sym] : kReverseOnly) t[n++] = {sym, vk};
    // Pairs compare by keysym first, which is the order the binary search relies on.
    std::sort(t.begin(), t.end());
    return t;
}();

// Looking at neighbours is enough because the table is sorted. A keysym added twice stops the
// build instead of making the lookup depend on sort order.
static_assert(std::adjacent_find(kReverse.begin(), kReverse.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }) == kReverse.end(),
              "every keysym maps back to one virtual key");

}  // namespace

// Only three codes have an extended twin here; for the others the flag changes nothing. Code 0x0D
// gives XK_Return plainly and XK_KP_Enter when extended. Codes above 255 give 0.
std::uint32_t keysymForVirtualKey(std::uint16_t vk, bool extended) {
    if (extended) {
        switch (vk) {
        case 0x0D: return XK_KP_Enter;
        case 0x11: return XK_Control_R;
        case 0x12: return XK_Alt_R;
        default: break;
        }
    }
    return vk < kForward.size() ? kForward[vk] : 0;
}

std::uint16_t virtualKeyForKeysym(std::uint32_t keysym) {
    // The search stops at the first entry not below the keysym, which may be the next larger one
    // or the end, so both are ruled out before the code is returned.
    auto it = std::lower_bound(kReverse.begin(), kReverse.end(), keysym,
                               [](const auto& entry, std::uint32_t k) { return entry.first < k; });
    return it != kReverse.end() && it->first == keysym ? it->second : 0;
}

}  // namespace brindle::platform
