#pragma once
// Moves: a rectangle of the previous picture that now stands elsewhere. The host finds them
// (find_moves.h) and the controller applies them before the tiles of the same update.
#include <cstdint>
#include <span>

#include "core/base/rect.h"
#include "core/protocol/move_payload.h"
#include "core/stream/image.h"
#include "core/stream/remote_frame.h"

namespace brindle::motion {

struct Move {
    Rect src;
    int dx = 0, dy = 0;
    Rect dst() const { return {src.left + dx, src.top + dy, src.right + dx, src.bottom + dy}; }
    friend bool operator==(const Move&, const Move&) = default;
};

// Four bytes a pixel in any channel order: moves copy whole pixels, so RGBA and BGRA
// pictures take the same code.
struct PixelPlane {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

// Applies `moves` in order; each copies from the picture as it was just before it (source
// and destination may overlap). Only the part of a move whose source and destination both
// lie inside the picture is applied.
void applyMoves(PixelPlane plane, std::span<const Move> moves);
void applyMoves(stream::RGBAImage& image, std::span<const Move> moves);
void applyMoves(stream::RemoteFrame& frame, std::span<const Move> moves);

// The wire form and back; a record is a move's source corner, size and destination corner.
protocol::MoveRecord toRecord(const Move& m);
Move fromRecord(const protocol::MoveRecord& r);

}  // namespace brindle::motion
