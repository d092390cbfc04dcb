#pragma once
// The compressed part of palette and filtered bodies: one zstd frame that states its content
// size. zstd rather than zlib: on the benchmark's screens (bench/lossless_bench.cpp) level 3
// came within about 8 % of zlib level 6's size on text, terminals, interfaces and photos (30 %
// larger on smooth waves), at 2.5 to 11 times its encoding speed and 1.5 to 5 times its
// decoding speed. Level 1 was no faster on tiles and up to 6 % larger; level 6 was 7 to 12 %
// smaller on text and gradients, no smaller on photos, at 1.5 to 4.5 times the encoding time.
// Each thread keeps its own contexts and buffers, so a tile costs no set-up.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::lossless {

// `raw` compressed at `level`, in a buffer of this thread's valid until the thread's next call.
[[nodiscard]] Result<ByteView> compress(ByteView raw, int level);

// `body` decompressed into a buffer of this thread's, valid until the thread's next call. The
// frame must state a content size of exactly `size`, be the whole of `body` and need no
// dictionary; nothing is allocated for a body that fails those checks.
[[nodiscard]] Result<std::span<std::uint8_t>> decompressExact(ByteView body, std::size_t size);

// The per-thread scratch for raw rows on the way in, so a caller builds them without
// allocating each time.
Bytes& rawScratch();

}  // namespace brindle::lossless
