#include "core/input/sanitize.h"

#include <algorithm>

#include "core/base/text.h"

namespace brindle::input {

bool acceptableText(std::string_view text) {
    // No character takes more than 4 bytes: a longer text is refused before it is decoded.
    if (text.size() > 4 * kMaxTextCharacters) return false;
    auto chars = utf8CodePoints(text);
    if (!chars || chars->empty() || chars->size() > kMaxTextCharacters) return false;
    for (char32_t c : *chars)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return true;
}

std::optional<InputEvent> sanitizeInput(InputEvent e, std::int64_t width, std::int64_t height) {
    const bool haveScreen = width > 0 && height > 0;
    auto clampToScreen = [&] {
        e.X = std::clamp<std::int64_t>(e.X, 0, width - 1);
        e.Y = std::clamp<std::int64_t>(e.Y, 0, height - 1);
    };
    // Only a text event carries text, so no other event can take it to a peer.
    if (e.Kind != InputKind::text) e.Text.clear();
    switch (e.Kind) {
    case InputKind::key:
        if (e.Key < 1 || e.Key > 255) return std::nullopt;
        if (e.Scan < 0 || e.Scan > 0xFFFF) e.Scan = 0;
        return e;
    case InputKind::text:
        if (!acceptableText(e.Text)) return std::nullopt;
        return e;
    case InputKind::move:
        if (!haveScreen) return std::nullopt;
        clampToScreen();
        return e;
    case InputKind::wheel:
        if (e.Delta == 0) return std::nullopt;
        e.Delta = std::clamp(e.Delta, -kMaxWheelDelta, kMaxWheelDelta);
        return e;
    case InputKind::button:
        if (e.Button < 1 || e.Button > 3) return std::nullopt;
        // Without a known screen size the position is the desktop's business.
        if (haveScreen) clampToScreen();
        return e;
    case InputKind::unknown:
        break;
    }
    return std::nullopt;
}

}  // namespace brindle::input
