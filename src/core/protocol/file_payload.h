#pragma once
// The file-data payload (kind 7, v2 feature "files"): bytes of one entry of a transfer at an
// offset. All multi-byte fields are little-endian.
//
//   u8 7, u64 transfer, u32 entry index, u64 offset, then 1..kMaxFileChunk bytes
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::protocol {

inline constexpr std::uint8_t kFilePayloadKind = 7;
inline constexpr std::size_t kFilePayloadHeaderSize = 21;
// The most data bytes one payload carries.
inline constexpr std::size_t kMaxFileChunk = 256 * 1024;

struct FileChunk {
    std::uint64_t transfer = 0;
    std::uint32_t index = 0;
    std::uint64_t offset = 0;
    ByteView data;  // points into the parsed payload
};

[[nodiscard]] Result<FileChunk> parseFileChunk(ByteView payload);
// The whole payload for `data` (1..kMaxFileChunk bytes).
// Writes the header in front of data already in place: `at` holds kFilePayloadHeaderSize bytes.
void putFileChunkHeader(std::uint8_t* at, std::uint64_t transfer, std::uint32_t index, std::uint64_t offset);
[[nodiscard]] Bytes fileChunkPayload(std::uint64_t transfer, std::uint32_t index, std::uint64_t offset, ByteView data);

}  // namespace brindle::protocol
