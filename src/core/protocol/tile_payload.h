#pragma once
// The two binary screen-update payloads: a whole frame as one JPEG (kind 1) and a set of
// JPEG tiles (kind 2). Layout only; no JPEG code lives here, so the transport can check
// payloads without linking a codec. All multi-byte fields are little-endian.
//
//   kind 1: u8 1, u16 width, u16 height, JPEG to the end
//   kind 2: u8 2, u16 width, u16 height, u16 count, then count records of
//           u16 x, u16 y, u16 w, u16 h, u32 length, length bytes of JPEG
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::protocol {

inline constexpr std::uint8_t kJpegPayloadKind = 1;
inline constexpr std::uint8_t kTilesPayloadKind = 2;
inline constexpr int kMaxFrameDimension = 8192;
inline constexpr std::size_t kMaxTileCount = 4096;
inline constexpr std::size_t kMaxJpegSize = 5 * 1024 * 1024;
inline constexpr std::size_t kJpegPayloadHeaderSize = 5;
inline constexpr std::size_t kTilesPayloadHeaderSize = 7;
inline constexpr std::size_t kTileRecordHeaderSize = 12;

// One tile as encoded by the host.
struct EncodedTile {
    int x = 0, y = 0, w = 0, h = 0;
    Bytes jpeg;
    friend bool operator==(const EncodedTile&, const EncodedTile&) = default;
};

// One tile record of a parsed payload; `jpeg` points into the payload.
struct TileView {
    int x = 0, y = 0, w = 0, h = 0;
    ByteView jpeg;
};

struct JpegPayload {
    int width = 0;
    int height = 0;
    ByteView jpeg;  // points into the payload
};

struct TilesPayload {
    int width = 0;
    int height = 0;
    std::vector<TileView> tiles;  // in payload order
};

// Both fail with "remote frame dimensions are invalid" on any malformed or oversized payload.
// parseBinaryJPEG leaves the kind byte to the caller, which dispatched on it.
[[nodiscard]] Result<JpegPayload> parseBinaryJPEG(ByteView payload);
Result<TilesPayload> parseBinaryTiles(ByteView payload);

// Fields are written as their low 16 bits (the JPEG length as 32 bits); callers keep them in range.
Bytes marshalBinaryJPEG(int width, int height, ByteView jpeg);
Bytes marshalBinaryTiles(int width, int height, std::span<const EncodedTile> tiles);

}  // namespace brindle::protocol
