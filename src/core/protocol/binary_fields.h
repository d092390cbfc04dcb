#pragma once
// Little-endian fields of the binary payloads, shared by their parsers and writers.
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.h"
#include "core/protocol/tile_payload.h"

namespace brindle::protocol::binary {

// Callers check that the bytes are there.
inline int u16At(ByteView b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
inline std::size_t u32At(ByteView b, std::size_t at) {
    return std::size_t{b[at]} | (std::size_t{b[at + 1]} << 8) | (std::size_t{b[at + 2]} << 16) |
           (std::size_t{b[at + 3]} << 24);
}
// The low 16 (32) bits.
inline void putU16(Bytes& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void putU32(Bytes& out, std::size_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// A frame side every payload kind accepts.
inline bool validDimension(int v) { return v >= 1 && v <= kMaxFrameDimension; }

}  // namespace brindle::protocol::binary
