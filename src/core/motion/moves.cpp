/*
 * Applies moves to a picture in place, four bytes a pixel, and converts moves to and from their
 * protocol record. The overloads for the two picture types wrap their buffer in a PixelPlane and
 * share one copying loop. Moves run in list order and each reads what earlier ones wrote, so
 * reordering the list can change the result.
 */
#include "core/motion/moves.h"

#include <algorithm>
#include <cstring>

namespace brindle::motion {

void applyMoves(PixelPlane plane, std::span<const Move> moves) {
    if (!plane.data || plane.width <= 0 || plane.height <= 0) return;
    for (const Move& m : moves) {
        // Clip the source so that it and its destination both stay inside (in 64 bits: a
        // move may come from anywhere).
        const std::int64_t dx = m.dx, dy = m.dy, w = plane.width, h = plane.height;
        const std::int64_t left64 = std::max<std::int64_t>({m.src.left, 0, -dx});
        const std::int64_t top64 = std::max<std::int64_t>({m.src.top, 0, -dy});
        // With w 100 and dx 30, a source spanning 50 to 90 is cut to 70, so its destination ends
        // at 100.
        const std::int64_t right64 = std::min<std::int64_t>({m.src.right, w, w - dx});
        const std::int64_t bottom64 = std::min<std::int64_t>({m.src.bottom, h, h - dy});
        if (left64 >= right64 || top64 >= bottom64) continue;
        const int left = static_cast<int>(left64), right = static_cast<int>(right64);
        const int top = static_cast<int>(top64), bottom = static_cast<int>(bottom64);
        const std::size_t bytes = static_cast<std::size_t>(right - left) * 4;
        auto row = [&](int y) {
            return plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride + std::ptrdiff_t{left} * 4;
        };
        // Byte distance from a source pixel to its destination, the same for every row and
        // negative for upward moves.
        const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(m.dy) * plane.stride + std::ptrdiff_t{m.dx} * 4;
        // Rows are copied away from the direction of travel, so none is overwritten before it
        // is read; memmove covers the overlap within a row.
        if (m.dy > 0) {
            for (int y = bottom - 1; y >= top; --y) std::memmove(row(y) + shift, row(y), bytes);
        } else {
            // A purely sideways move also lands here; its rows don't touch each other, so either
            // order works.
            for (int y = top; y < bottom; ++y) std::memmove(row(y) + shift, row(y), bytes);
        }
    }
}

void applyMoves(stream::RGBAImage& image, std::span<const Move> moves) {
    applyMoves(PixelPlane{image.pixels.data(), image.width, image.height, image.stride}, moves);
}

void applyMoves(stream::RemoteFrame& frame, std::span<const Move> moves) {
    // Rows are packed, Width * 4 bytes apart; a shorter buffer leaves the frame unchanged.
    if (frame.BGRA.size() < static_cast<std::size_t>(frame.Width) * static_cast<std::size_t>(frame.Height) * 4) return;
    applyMoves(PixelPlane{frame.BGRA.data(), frame.Width, frame.Height, frame.Width * 4}, moves);
}

// The record carries the destination corner, not the shift: left 10 with dx 5 is sent as 15, and
// fromRecord subtracts to get 5 back.
protocol::MoveRecord toRecord(const Move& m) {
    return {m.src.left, m.src.top, m.src.right - m.src.left, m.src.bottom - m.src.top, m.src.left + m.dx,
            m.src.top + m.dy};
}

Move fromRecord(const protocol::MoveRecord& r) {
    return {Rect{r.srcX, r.srcY, r.srcX + r.w, r.srcY + r.h}, r.dstX - r.srcX, r.dstY - r.srcY};
}

}  // namespace brindle::motion
