#pragma once
// The uncompressed row streams of the palette and filtered methods, both ways. The codec
// compresses them; the benchmark compresses the same streams with other settings to compare.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/stream/image.h"

namespace brindle::lossless {

inline constexpr int kMaxPaletteSize = 256;

// A colour as R | G << 8 | B << 16.
using RGB = std::uint32_t;

// Never a colour: those fit in 24 bits.
inline constexpr RGB kNoColour = 0xFF000000u;

inline RGB rgbAt(const std::uint8_t* p) { return RGB{p[0]} | (RGB{p[1]} << 8) | (RGB{p[2]} << 16); }

// The distinct colours of a picture in the order first seen, up to kMaxPaletteSize of them.
class ColourTable {
public:
    ColourTable() { slots_.fill(kEmpty); }

    // Adds the picture's colours. False once a colour beyond kMaxPaletteSize turns up; the
    // table then holds the first kMaxPaletteSize and is not a palette of the picture.
    bool add(stream::ImageView image);
    // One colour; false when it is new and the table is full.
    bool insert(RGB c);

    int size() const { return size_; }
    RGB colour(int i) const { return colours_[static_cast<std::size_t>(i)]; }
    // -1 when absent.
    int indexOf(RGB c) const;

private:
    // Twice the colours a table holds, so probes stay short.
    static constexpr std::size_t kSlots = 512;
    static constexpr std::uint32_t kEmpty = kNoColour;
    static std::size_t slotOf(RGB c) { return (c * 0x9E3779B1u) >> 23; }

    std::array<std::uint32_t, kSlots> slots_;
    std::array<std::uint8_t, kSlots> index_{};
    std::array<RGB, kMaxPaletteSize> colours_{};
    int size_ = 0;
};

// Bits per index for a palette of `colours`: 1 (up to 2), 2 (up to 4), 4 (up to 16), else 8.
int paletteBits(int colours);
// Bytes per index row: each row starts on a byte.
std::size_t paletteRowBytes(int w, int colours);
// Exact length of the index rows, and of the filtered rows (a filter byte and 3 × w bytes each).
std::size_t paletteRowsSize(int w, int h, int colours);
std::size_t filteredRowsSize(int w, int h);

// The index rows of `image`, every colour of which is in `table`: the first pixel of a row in
// the highest bits of its first byte, unused low bits of a row's last byte zero.
void paletteRows(stream::ImageView image, const ColourTable& table, Bytes& out);

// Filter ids as sent: each byte less the same channel of the pixel on its left, of the one
// above, or of their average rounded down; neighbours outside the picture count as zero. The
// average rather than paeth as the fourth: where filters get used (photos, pages mixing photos
// and text) it came out 1.5 to 2.3 % smaller, on smooth waves 1.7 % larger, and it costs less
// to choose and to undo (bench/lossless_bench.cpp).
enum class Filter : std::uint8_t { none = 0, left = 1, up = 2, average = 3 };
inline constexpr std::uint8_t kAllFilters = 0b1111;

// The filtered rows of `image`. Each row takes, of the filters in `allowed` (bit i for filter
// i; the benchmark narrows it), the one with the least sum of residuals read as signed bytes.
void filteredRows(stream::ImageView image, Bytes& out, std::uint8_t allowed = kAllFilters);

// The other way, into BGRA rows `stride` bytes apart with opaque alpha. Both check the whole
// stream (indices below the palette's size and zero padding; known filters) before they write
// the first pixel, so `dst` is untouched after an error. `rows` must be of exactly the size
// above for w and h, which the caller made sure of.
[[nodiscard]] Status paletteToBGRA(std::span<const RGB> palette, ByteView rows, int w, int h, std::uint8_t* dst,
                                   std::size_t stride);
// Reconstructs `rows` in place on the way.
[[nodiscard]] Status filteredToBGRA(std::span<std::uint8_t> rows, int w, int h, std::uint8_t* dst, std::size_t stride);

}  // namespace brindle::lossless
