#pragma once
// The lossless tile-set payload (kind 4): rectangles of the screen sent exactly, each with the
// method that packed it. Layout only; the pixel codec is the lossless layer's, so the transport
// can check payloads without linking it. All multi-byte fields are little-endian.
//
//   u8 4, u16 width, u16 height, u16 count, then count records of
//   u16 x, u16 y, u16 w, u16 h, u8 method, u32 length, length bytes of body
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/protocol/tile_payload.h"

namespace brindle::protocol {

inline constexpr std::uint8_t kLosslessPayloadKind = 4;
inline constexpr std::size_t kLosslessPayloadHeaderSize = 7;
inline constexpr std::size_t kLosslessRecordHeaderSize = 13;

// How a record's body is packed; the values are the wire's.
enum class LosslessMethod : std::uint8_t {
    solid = 0,     // one colour
    palette = 1,   // up to 256 colours and compressed index rows
    filtered = 2,  // compressed filtered RGB rows
};

inline bool knownLosslessMethod(std::uint8_t v) { return v <= static_cast<std::uint8_t>(LosslessMethod::filtered); }

// One rectangle as encoded by the host.
struct LosslessTile {
    int x = 0, y = 0, w = 0, h = 0;
    LosslessMethod method = LosslessMethod::solid;
    Bytes body;
    friend bool operator==(const LosslessTile&, const LosslessTile&) = default;
};

// One record of a parsed payload; `body` points into the payload.
struct LosslessTileView {
    int x = 0, y = 0, w = 0, h = 0;
    LosslessMethod method = LosslessMethod::solid;
    ByteView body;
};

struct LosslessTilesPayload {
    int width = 0;
    int height = 0;
    std::vector<LosslessTileView> tiles;  // in payload order
};

// Fails with "lossless tile payload is malformed" on a wrong kind byte, a frame side outside
// 1..kMaxFrameDimension, more than kMaxTileCount records, a record that is empty or reaches
// outside the frame, an unknown method, an empty body or one running past the payload,
// trailing bytes, and records whose areas add up to more than the frame's: one payload never
// costs the receiver more than a screenful of decoding. Records may overlap; later ones win.
[[nodiscard]] Result<LosslessTilesPayload> parseLosslessTiles(ByteView payload);

// Fields are written as their low 16 bits (the body length as 32 bits); callers keep them in
// range.
Bytes marshalLosslessTiles(int width, int height, std::span<const LosslessTile> tiles);

}  // namespace brindle::protocol
