#pragma once
// The host's mouse pointer as the session window shows it (v2 "cursor"): the shape the view
// uses as its own mouse cursor, scaled with the picture, and where the host's user last moved
// the pointer, drawn there until the controller's mouse moves again.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/engine/events.h"
#include "core/stream/cursor_source.h"

namespace brindle::app {

struct RemoteCursor {
    int shapeID = 0;  // the host's id; 0 with no shape (the view shows the local arrow)
    std::shared_ptr<const stream::CursorImage> shape;
    // Where the host moved its pointer last, in the picture's pixels; and how many such moves
    // there were this session, so the view tells a new one from one it stopped drawing.
    std::optional<std::pair<std::int64_t, std::int64_t>> hostPosition;
    std::uint64_t hostMoves = 0;
    friend bool operator==(const RemoteCursor&, const RemoteCursor&) = default;
};

// The news of one CursorChanged.
void applyCursorChange(RemoteCursor& cursor, const engine::CursorChanged& change);

// The shape at `scale` (view pixels per picture pixel): its size, at least 1 × 1 and at most
// kMaxScaledCursorSide on a side (a host picks both the picture's size and the shape's), and
// its hot spot, kept inside it.
inline constexpr int kMaxScaledCursorSide = 512;
struct ScaledCursor {
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;
    friend bool operator==(const ScaledCursor&, const ScaledCursor&) = default;
};
[[nodiscard]] ScaledCursor scaleCursor(const stream::CursorImage& shape, double scale);

}  // namespace brindle::app
