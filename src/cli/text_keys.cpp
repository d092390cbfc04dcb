/*
 * Translates text into key codes, each with a flag for Shift. Letters and digits are computed from
 * the character, shifted digits come from a position in a string, and other punctuation is looked
 * up in a table. The result is all or nothing: one character without a key discards the strokes
 * gathered so far.
 */
#include "cli/text_keys.h"

#include <string_view>

namespace brindle::cli {
namespace {

// Punctuation of a US keyboard: the unshifted and shifted character of each key.
struct Punct {
    std::uint8_t vk;
    char plain, shifted;
};
constexpr Punct kPunct[] = {
    {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'}, {0xBD, '-', '_'}, {0xBE, '.', '>'}, {0xBF, '/', '?'},
    {0xC0, '`', '~'}, {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
};
// The position is the digit on the same key: '!' is at index 1, so it becomes '1' with Shift.
// Reordering the string would type wrong characters.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

}  // namespace

std::optional<std::vector<KeyStroke>> keyStrokesFor(std::string_view text) {
    std::vector<KeyStroke> out;
    // Goes byte by byte, so a non-ASCII character in UTF-8 matches no branch and the text is
    // refused.
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            // A letter key has the code of its capital: 'a' gives 'A' without Shift, and 'A' gives
            // the same code with it.
            out.push_back({static_cast<std::uint8_t>(c - 'a' + 'A'), false});
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back({static_cast<std::uint8_t>(c), true});
        } else if (c >= '0' && c <= '9') {
            out.push_back({static_cast<std::uint8_t>(c), false});
        } else if (auto d = kShiftedDigits.find(c); d != std::string_view::npos) {
            out.push_back({static_cast<std::uint8_t>('0' + d), true});
        } else if (c == ' ') {
            out.push_back({0x20, false});
        } else if (c == '\n') {
            // A line feed presses Enter. A carriage return has no branch, so text with CRLF line
            // ends is refused.
            out.push_back({0x0D, false});
        } else if (c == '\t') {
            out.push_back({0x09, false});
        } else {
            bool found = false;
            for (const auto& p : kPunct) {
                if (c == p.plain || c == p.shifted) {
                    out.push_back({p.vk, c == p.shifted});
                    found = true;
                    break;
                }
            }
            if (!found) return std::nullopt;
        }
    }
    return out;
}

}  // namespace brindle::cli
