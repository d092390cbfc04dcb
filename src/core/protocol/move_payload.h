#pragma once
// The move payload (kind 3): rectangles of the controller's previous picture that now stand
// elsewhere. Applied in order, before the tiles of the same update. Layout only; all
// multi-byte fields are little-endian.
//
//   kind 3: u8 3, u16 width, u16 height, u16 count, then count records of
//           u16 srcX, u16 srcY, u16 w, u16 h, u16 dstX, u16 dstY
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/protocol/tile_payload.h"

namespace brindle::protocol {

inline constexpr std::uint8_t kMovesPayloadKind = 3;
inline constexpr std::size_t kMaxMoveCount = 256;
inline constexpr std::size_t kMovesPayloadHeaderSize = 7;
inline constexpr std::size_t kMoveRecordSize = 12;
// Moved pixels per payload, in frames: what one payload can make a receiver copy.
inline constexpr int kMaxMovedFrames = 2;

// w × h pixels from (srcX, srcY) of the picture as it was before this record, to (dstX, dstY).
struct MoveRecord {
    int srcX = 0, srcY = 0, w = 0, h = 0, dstX = 0, dstY = 0;
    friend bool operator==(const MoveRecord&, const MoveRecord&) = default;
};

struct MovesPayload {
    int width = 0;
    int height = 0;
    std::vector<MoveRecord> moves;  // in payload order, which is the order of application
};

// Refuses, saying why: a wrong kind byte, a frame size outside 1..8192, a count of 0 or above
// 256, fewer or more bytes than the count needs, an empty rectangle, a source or destination
// reaching outside the frame, and more moved pixels than twice the frame's area.
[[nodiscard]] Result<MovesPayload> parseMoves(ByteView payload);

// Fields are written as their low 16 bits; callers keep them in range (parseMoves says what
// a receiver accepts).
Bytes marshalMoves(int width, int height, std::span<const MoveRecord> moves);

}  // namespace brindle::protocol
