#include "core/protocol/lossless_payload.h"

#include "core/protocol/binary_fields.h"

#include <algorithm>

namespace brindle::protocol {

using namespace binary;

namespace {

Error malformed() { return Error("lossless tile payload is malformed"); }

}  // namespace

Result<LosslessTilesPayload> parseLosslessTiles(ByteView payload) {
    if (payload.size() < kLosslessPayloadHeaderSize || payload[0] != kLosslessPayloadKind) return fail(malformed());
    LosslessTilesPayload p;
    p.width = u16At(payload, 1);
    p.height = u16At(payload, 3);
    if (!validDimension(p.width) || !validDimension(p.height)) return fail(malformed());
    const std::size_t count = static_cast<std::size_t>(u16At(payload, 5));
    if (count > kMaxTileCount) return fail(malformed());
    // A claimed count is not trusted further than the bytes that could hold it.
    p.tiles.reserve(std::min(count, (payload.size() - kLosslessPayloadHeaderSize) / (kLosslessRecordHeaderSize + 1)));

    // Each record is inside the frame, so neither sum can overflow.
    const std::int64_t frameArea = std::int64_t{p.width} * p.height;
    std::int64_t area = 0;
    std::size_t at = kLosslessPayloadHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t left = payload.size() - at;
        if (left < kLosslessRecordHeaderSize) return fail(malformed());
        LosslessTileView t{u16At(payload, at), u16At(payload, at + 2), u16At(payload, at + 4), u16At(payload, at + 6),
                           LosslessMethod::solid, {}};
        const std::uint8_t method = payload[at + 8];
        const std::size_t length = u32At(payload, at + 9);
        if (t.w == 0 || t.h == 0 || t.x + t.w > p.width || t.y + t.h > p.height) return fail(malformed());
        if (!knownLosslessMethod(method) || length < 1 || left - kLosslessRecordHeaderSize < length)
            return fail(malformed());
        area += std::int64_t{t.w} * t.h;
        if (area > frameArea) return fail(malformed());
        t.method = static_cast<LosslessMethod>(method);
        t.body = payload.subspan(at + kLosslessRecordHeaderSize, length);
        p.tiles.push_back(t);
        at += kLosslessRecordHeaderSize + length;
    }
    if (at != payload.size()) return fail(malformed());
    return p;
}

Bytes marshalLosslessTiles(int width, int height, std::span<const LosslessTile> tiles) {
    std::size_t size = kLosslessPayloadHeaderSize;
    for (const auto& t : tiles) size += kLosslessRecordHeaderSize + t.body.size();
    Bytes out;
    out.reserve(size);
    out.push_back(kLosslessPayloadKind);
    putU16(out, width);
    putU16(out, height);
    putU16(out, static_cast<int>(tiles.size()));
    for (const auto& t : tiles) {
        putU16(out, t.x);
        putU16(out, t.y);
        putU16(out, t.w);
        putU16(out, t.h);
        out.push_back(static_cast<std::uint8_t>(t.method));
        putU32(out, t.body.size());
        out.insert(out.end(), t.body.begin(), t.body.end());
    }
    return out;
}

}  // namespace brindle::protocol
