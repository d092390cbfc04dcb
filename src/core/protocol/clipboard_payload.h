#pragma once
// A piece of a clipboard item (payload kind 6, v2 feature "clipboard"). Little-endian:
//
//   u8 6, u32 clip id, u32 offset, then 1 ..= 65536 bytes of the item
//
// The "clipboard" message that announced the item gives its format and size; docs/PROTOCOL.md
// has the rules.
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::protocol {

inline constexpr std::uint8_t kClipboardPayloadKind = 6;
inline constexpr std::size_t kClipboardChunkHeaderSize = 9;
// Small, so input and pings wait behind at most one piece.
inline constexpr std::size_t kMaxClipboardChunk = 64 * 1024;
inline constexpr std::int64_t kMaxClipID = 0xFFFFFFFF;

struct ClipboardChunkView {
    std::int64_t id = 0;
    std::size_t offset = 0;
    ByteView data;  // points into the payload
};

// Fails with "clipboard payload: …" on a wrong kind byte, an id of 0, or no data or more
// than kMaxClipboardChunk bytes of it.
[[nodiscard]] Result<ClipboardChunkView> parseClipboardChunk(ByteView payload);
[[nodiscard]] Bytes clipboardChunk(std::int64_t id, std::size_t offset, ByteView data);

}  // namespace brindle::protocol
