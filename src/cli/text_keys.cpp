#include "cli/text_keys.h"

#include <string_view>

#include "core/base/text.h"
#include "core/input/sanitize.h"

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

namespace {

protocol::InputEvent keyEvent(std::int64_t vk, bool down) {
    protocol::InputEvent e;
    e.Kind = protocol::InputKind::key;
    e.Key = vk;
    e.Down = down;
    return e;
}

}  // namespace

std::optional<std::vector<protocol::InputEvent>> typingEvents(std::string_view text, bool textOn) {
    std::vector<protocol::InputEvent> out;
    auto press = [&](std::int64_t vk) {
        out.push_back(keyEvent(vk, true));
        out.push_back(keyEvent(vk, false));
    };
    if (!textOn) {
        auto strokes = keyStrokesFor(text);
        if (!strokes) return std::nullopt;
        constexpr std::int64_t kShift = 0x10;
        for (const auto& k : *strokes) {
            if (k.shift) out.push_back(keyEvent(kShift, true));
            press(k.vk);
            if (k.shift) out.push_back(keyEvent(kShift, false));
        }
        return out;
    }
    auto chars = utf8CodePoints(text);
    if (!chars) return std::nullopt;
    // Runs are cut from the text itself: each code point's UTF-8 length moves the end on.
    std::size_t start = 0, end = 0, count = 0;
    auto flush = [&] {
        if (count == 0) return;
        protocol::InputEvent e;
        e.Kind = protocol::InputKind::text;
        e.Text = std::string(text.substr(start, end - start));
        out.push_back(std::move(e));
        count = 0;
    };
    for (char32_t c : *chars) {
        const std::size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (c == '\n' || c == '\t') {
            flush();
            press(c == '\n' ? 0x0D : 0x09);
            start = end = end + len;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
        if (count == 0) start = end;
        end += len;
        if (++count == input::kMaxTextCharacters) flush();
    }
    flush();
    return out;
}

}  // namespace brindle::cli
