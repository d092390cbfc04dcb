#pragma once
// The pointer-shape payload (kind 5, v2 feature "cursor"): one image of the host's mouse
// pointer with its hot spot, under an id the host gave it. All multi-byte fields are
// little-endian.
//
//   u8 5, u16 id, u16 width, u16 height, u16 hotX, u16 hotY, then width × height pixels of
//   4 bytes B, G, R, A (a little-endian 0xAARRGGBB), rows top to bottom, alpha premultiplied
//
// The cache both sides keep is described with the constants below; docs/PROTOCOL.md has the rules.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::protocol {

inline constexpr std::uint8_t kCursorPayloadKind = 5;
inline constexpr std::size_t kCursorPayloadHeaderSize = 11;
// The largest pointer image either way.
inline constexpr int kMaxCursorSide = 256;
// Shape ids run 1..kMaxCursorID, then start again at 1.
inline constexpr int kMaxCursorID = 65535;
// The controller keeps the shapes of the last this many shape payloads; the host counts them
// the same way, so it knows which ids a "cursor" message may name.
inline constexpr std::size_t kCursorCacheSize = 32;
// A "cursorPos" coordinate outside ±this is refused.
inline constexpr std::int64_t kMaxCursorCoordinate = 65535;

// One parsed payload; `pixels` points into it (width × height × 4 bytes).
struct CursorShapeView {
    int id = 0;
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;
    ByteView pixels;
};

// Fails with "cursor payload: …" on a wrong kind byte, an id outside 1..kMaxCursorID, a side
// outside 1..kMaxCursorSide, a hot spot outside the image, a length other than the header and
// the pixels exactly, or a colour channel above its pixel's alpha (not premultiplied). All of
// it is checked before the receiver allocates anything.
[[nodiscard]] Result<CursorShapeView> parseCursorShape(ByteView payload);

// `argb` holds width × height premultiplied 0xAARRGGBB values; callers keep every field in range.
Bytes marshalCursorShape(int id, int width, int height, int hotX, int hotY, std::span<const std::uint32_t> argb);

}  // namespace brindle::protocol
