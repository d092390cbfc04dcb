#include "core/protocol/tile_payload.h"

#include "core/protocol/binary_fields.h"

#include <algorithm>

namespace brindle::protocol {

using namespace binary;

namespace {

Error badDimensions() { return Error("remote frame dimensions are invalid"); }

}  // namespace

Result<JpegPayload> parseBinaryJPEG(ByteView payload) {
    // Demanding one byte beyond the header refuses an empty JPEG and also keeps the reads at
    // offsets 1 to 4 in range.
    if (payload.size() < kJpegPayloadHeaderSize + 1) return fail(badDimensions());
    JpegPayload p{u16At(payload, 1), u16At(payload, 3), payload.subspan(kJpegPayloadHeaderSize)};
    if (!validDimension(p.width) || !validDimension(p.height) || p.jpeg.size() > kMaxJpegSize)
        return fail(badDimensions());
    return p;
}

Result<TilesPayload> parseBinaryTiles(ByteView payload) {
    if (payload.size() < kTilesPayloadHeaderSize || payload[0] != kTilesPayloadKind) return fail(badDimensions());
    TilesPayload p;
    p.width = u16At(payload, 1);
    p.height = u16At(payload, 3);
    if (!validDimension(p.width) || !validDimension(p.height)) return fail(badDimensions());
    const std::size_t count = static_cast<std::size_t>(u16At(payload, 5));
    if (count > kMaxTileCount) return fail(badDimensions());
    // A claimed count is not trusted further than the bytes that could hold it.
    p.tiles.reserve(std::min(count, (payload.size() - kTilesPayloadHeaderSize) / kTileRecordHeaderSize));

    std::size_t at = kTilesPayloadHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        // Cannot wrap: each record's length was checked against the bytes left before `at` moved
        // past it.
        const std::size_t left = payload.size() - at;
        if (left < kTileRecordHeaderSize) return fail(badDimensions());
        TileView t{u16At(payload, at), u16At(payload, at + 2), u16At(payload, at + 4), u16At(payload, at + 6), {}};
        const std::size_t length = u32At(payload, at + 8);
        // Subtracting the header from `left`, already known to be large enough, avoids adding an
        // untrusted length to an offset.
        if (length < 1 || length > kMaxJpegSize || left - kTileRecordHeaderSize < length) return fail(badDimensions());
        // Tiles must lie wholly inside the frame: at width 1920, x 1856 with w 64 just fits and w
        // 65 is refused. Overlapping tiles are accepted.
        if (t.w == 0 || t.h == 0 || t.x + t.w > p.width || t.y + t.h > p.height) return fail(badDimensions());
        t.jpeg = payload.subspan(at + kTileRecordHeaderSize, length);
        p.tiles.push_back(t);
        at += kTileRecordHeaderSize + length;
    }
    // Bytes after the last record make the payload invalid. A count of 0 with nothing after the
    // header is valid and gives no tiles.
    if (at != payload.size()) return fail(badDimensions());
    return p;
}

Bytes marshalBinaryJPEG(int width, int height, ByteView jpeg) {
    Bytes out;
    out.reserve(kJpegPayloadHeaderSize + jpeg.size());
    out.push_back(kJpegPayloadKind);
    putU16(out, width);
    putU16(out, height);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

Bytes marshalBinaryTiles(int width, int height, std::span<const EncodedTile> tiles) {
    std::size_t size = kTilesPayloadHeaderSize;
    for (const auto& t : tiles) size += kTileRecordHeaderSize + t.jpeg.size();
    Bytes out;
    out.reserve(size);
    out.push_back(kTilesPayloadKind);
    putU16(out, width);
    putU16(out, height);
    putU16(out, static_cast<int>(tiles.size()));
    for (const auto& t : tiles) {
        putU16(out, t.x);
        putU16(out, t.y);
        putU16(out, t.w);
        putU16(out, t.h);
        putU32(out, t.jpeg.size());
        out.insert(out.end(), t.jpeg.begin(), t.jpeg.end());
    }
    return out;
}

}  // namespace brindle::protocol
