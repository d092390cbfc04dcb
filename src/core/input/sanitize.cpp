/*
 * Judges an event by its kind: bad key and button codes or a zero wheel delta drop it, while
 * positions and large deltas are pulled into range.
 */
#include "core/input/sanitize.h"

#include <algorithm>

namespace brindle::input {

std::optional<InputEvent> sanitizeInput(InputEvent e, std::int64_t width, std::int64_t height) {
    // std::clamp needs its low bound not above its high one, so clampToScreen must run only when
    // both sizes are positive; width 0 would give -1.
    const bool haveScreen = width > 0 && height > 0;
    auto clampToScreen = [&] {
        e.X = std::clamp<std::int64_t>(e.X, 0, width - 1);
        e.Y = std::clamp<std::int64_t>(e.Y, 0, height - 1);
    };
    switch (e.Kind) {
    case InputKind::key:
        if (e.Key < 1 || e.Key > 255) return std::nullopt;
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
