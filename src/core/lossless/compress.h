#pragma once
// The compressed part of palette and filtered bodies: one zstd frame that states its content
// size. zstd rather than zlib: on the benchmark's screens (bench/lossless_bench.cpp) level 3
// came within about 8 % of zlib level 6's size on text, terminals, interfaces and photos (30 %
// larger on smooth waves), at 2.5 to 11 times its encoding speed and 1.5 to 5 times its
// decoding speed. Level 1 was no faster on tiles and up to 6 % larger; level 6 was 7 to 12 %
// smaller on text and gradients, no smaller on photos, at 1.5 to 4.5 times the encoding time.
// Contexts and buffers are lent from a pool for one encode or decode, so a tile costs no set-up.
// A pool rather than thread-local storage: some platforms (MinGW's emulated TLS) run
// thread-local destructors after the storage is gone, and a freed zstd context then crashes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::lossless {

// One encode's or decode's compressor, decompressor and buffers, taken from the pool and given
// back at its end. What it returns stays valid until its next call or its end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // For raw rows on the way in, so a caller builds them without allocating each time.
    Bytes& raw();
    // `raw` compressed at `level`.
    [[nodiscard]] Result<ByteView> compress(ByteView raw, int level);
    // `body` decompressed. The frame must state a content size of exactly `size`, be the whole
    // of `body` and need no dictionary; nothing is allocated for a body that fails those checks.
    [[nodiscard]] Result<std::span<std::uint8_t>> decompressExact(ByteView body, std::size_t size);

    struct Contexts;

private:
    std::unique_ptr<Contexts> c_;
};

}  // namespace brindle::lossless
