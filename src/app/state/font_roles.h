#pragma once
// The thirteen text styles of the interface. Sizes are pixels at 96 DPI.
#include <array>

#include "app/state/scale.h"

namespace brindle::app {

enum class Face { ui, mono };  // "Segoe UI" and "Consolas", or the nearest the system has

struct FontRole {
    int size = 0;
    int weight = 400;
    Face face = Face::ui;
};

inline constexpr int fontRoleCount = 13;

// Indexed by role number.
inline constexpr std::array<FontRole, fontRoleCount> fontRoles{{
    {15, 400, Face::ui},    // 0 settings fields and toggle labels
    {13, 400, Face::ui},    // 1 status lines, hints, footer
    {13, 600, Face::ui},    // 2 small buttons, card state and button
    {11, 700, Face::ui},    // 3 capital labels, letter-spaced
    {15, 600, Face::ui},    // 4 primary buttons
    {17, 600, Face::ui},    // 5 headings, card title and initials
    {25, 700, Face::ui},    // 6 brand name
    {20, 700, Face::ui},    // 7 brand name when 6 does not fit
    {19, 400, Face::ui},    // 8 address field
    {13, 400, Face::mono},  // 9 small device ID, relay field
    {20, 700, Face::mono},  // 10 device ID, password edit
    {16, 700, Face::mono},  // 11 device ID when 10 does not fit
    {30, 700, Face::mono},  // 12 one-time password
}};

// The role with extra space between letters, and how much.
inline constexpr int letterSpacedRole = 3;
constexpr int letterSpacing(Scale s) { return (s.dpi() + 48) / 96; }

// Used when a font reports no height.
constexpr int fallbackLineHeight(int role, Scale s) { return s(fontRoles[role].size) * 4 / 3; }

}  // namespace brindle::app
