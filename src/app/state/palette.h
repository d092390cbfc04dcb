/*
 * Defines the colours as compile-time constants, unpacked from hexadecimal literals by rgb, with
 * darken deriving deeper shades from them. There is no set-up and no changeable state, so the
 * constants can be used from any thread.
 */
#pragma once
// The dark theme's colours. Every window paints from this list and nothing else.
#include <algorithm>
#include <cstdint>

namespace brindle::app {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(Color, Color) = default;
};

// Takes red from the high end, as 0xRRGGBB. Each cast keeps the low eight bits: 0x2ECC71 shifted
// by 8 is 0x2ECC, of which 0xCC remains as green.
constexpr Color rgb(std::uint32_t hex) {
    return Color{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                 static_cast<std::uint8_t>(hex)};
}

inline constexpr Color colorWindow = rgb(0x111316);
inline constexpr Color colorSidebar = rgb(0x171A1E);
inline constexpr Color colorCard = rgb(0x1D2126);
inline constexpr Color colorCardHover = rgb(0x23282E);
inline constexpr Color colorField = rgb(0x0C0E11);
inline constexpr Color colorBorder = rgb(0x2A2F36);
inline constexpr Color colorBorderStrong = rgb(0x3C434D);
inline constexpr Color colorText = rgb(0xECEFF3);
inline constexpr Color colorTextSecondary = rgb(0x8C94A0);
inline constexpr Color colorTextMuted = rgb(0x606772);
inline constexpr Color colorAccent = rgb(0x00C9BE);
inline constexpr Color colorAccentPressed = rgb(0x00A098);
inline constexpr Color colorAccentSoft = rgb(0x0A3E3E);
inline constexpr Color colorOnAccent = rgb(0x041818);
inline constexpr Color colorOnline = rgb(0x2ECC71);
inline constexpr Color colorOffline = rgb(0x606772);
inline constexpr Color colorDanger = rgb(0xE5484D);
inline constexpr Color colorDeep = rgb(0x08090B);
inline constexpr Color colorWhite = rgb(0xFFFFFF);

// Each channel reduced by `amount`, stopping at 0.
constexpr Color darken(Color c, int amount) {
    // The subtraction is done in int, so it can go below zero and be clamped before narrowing;
    // otherwise 10 - 20 would wrap to 246. Only the lower end is clamped, so the amount must not
    // be negative.
    auto down = [amount](std::uint8_t v) { return static_cast<std::uint8_t>(std::max(0, v - amount)); };
    return Color{down(c.r), down(c.g), down(c.b)};
}

}  // namespace brindle::app
