#include "core/protocol/move_payload.h"

#include "core/protocol/binary_fields.h"

#include <string>

namespace brindle::protocol {

using binary::putU16;
using binary::u16At;

namespace {

std::string str(std::size_t v) { return std::to_string(v); }

}  // namespace

Result<MovesPayload> parseMoves(ByteView payload) {
    if (payload.size() < kMovesPayloadHeaderSize)
        return fail("move payload: " + str(payload.size()) + " bytes, shorter than its 7-byte header");
    if (payload[0] != kMovesPayloadKind) return fail("move payload: kind " + str(payload[0]) + ", not 3");
    MovesPayload p;
    p.width = u16At(payload, 1);
    p.height = u16At(payload, 3);
    if (p.width < 1 || p.width > kMaxFrameDimension || p.height < 1 || p.height > kMaxFrameDimension)
        return fail("move payload: frame size " + str(p.width) + "x" + str(p.height) + " is outside 1..8192");
    const std::size_t count = static_cast<std::size_t>(u16At(payload, 5));
    if (count < 1 || count > kMaxMoveCount)
        return fail("move payload: count " + str(count) + " is outside 1..256");
    const std::size_t need = kMovesPayloadHeaderSize + count * kMoveRecordSize;
    if (payload.size() < need)
        return fail("move payload: " + str(payload.size()) + " bytes, " + str(count) + " moves need " + str(need));
    if (payload.size() > need)
        return fail("move payload: " + str(payload.size() - need) + " trailing bytes after " + str(count) +
                    " moves");

    p.moves.reserve(count);
    const std::int64_t areaLimit = std::int64_t{kMaxMovedFrames} * p.width * p.height;
    std::int64_t area = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kMovesPayloadHeaderSize + i * kMoveRecordSize;
        const MoveRecord m{u16At(payload, at), u16At(payload, at + 2), u16At(payload, at + 4),
                           u16At(payload, at + 6), u16At(payload, at + 8), u16At(payload, at + 10)};
        const std::string which = "move payload: move " + str(i + 1) + " of " + str(count);
        if (m.w == 0 || m.h == 0) return fail(which + " is empty (" + str(m.w) + "x" + str(m.h) + ")");
        if (m.srcX + m.w > p.width || m.srcY + m.h > p.height)
            return fail(which + ": source reaches outside the frame");
        if (m.dstX + m.w > p.width || m.dstY + m.h > p.height)
            return fail(which + ": destination reaches outside the frame");
        area += std::int64_t{m.w} * m.h;
        if (area > areaLimit)
            return fail(which + ": more than twice the frame's area moved");
        p.moves.push_back(m);
    }
    return p;
}

Bytes marshalMoves(int width, int height, std::span<const MoveRecord> moves) {
    Bytes out;
    out.reserve(kMovesPayloadHeaderSize + moves.size() * kMoveRecordSize);
    out.push_back(kMovesPayloadKind);
    putU16(out, width);
    putU16(out, height);
    putU16(out, static_cast<int>(moves.size()));
    for (const MoveRecord& m : moves)
        for (int v : {m.srcX, m.srcY, m.w, m.h, m.dstX, m.dstY}) putU16(out, v);
    return out;
}

}  // namespace brindle::protocol
