#pragma once
// Screen rectangles sent exactly: one colour as itself, few colours as a palette and packed
// index rows, anything else as filtered rows; both row streams compressed with zstd. The host
// encodes from its RGBA capture (alpha ignored), the controller decodes into BGRA pictures.
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/lossless/rows.h"
#include "core/protocol/lossless_payload.h"
#include "core/stream/image.h"

namespace brindle::lossless {

using Method = protocol::LosslessMethod;

// zstd's level for tiles: see bench/lossless_bench.cpp for what the others cost.
inline constexpr int kDefaultLevel = 3;

// A cheap look at a rectangle's content (one pass, no allocation).
struct Summary {
    int width = 0, height = 0;
    // Distinct colours, counted up to kMaxPaletteSize + 1, which stands for "more".
    int colours = 0;
    // Pixels equal to neither the pixel on their left nor the one above (the first row and
    // column compare with what they have).
    std::int64_t unpredicted = 0;

    bool solid() const { return colours == 1; }
    bool fitsPalette() const { return colours <= kMaxPaletteSize; }
};

[[nodiscard]] Summary analyse(stream::ImageView image);
// The same, keeping the colours in `table` (empty before) while they fit.
[[nodiscard]] Summary analyse(stream::ImageView image, ColourTable& table);

// The encoder's choices from the summary, as measured in bench/lossless_bench.cpp (a
// benchmark's copy of the pipeline uses them too).
// Pictures where at least 7 pixels in 8 repeat a neighbour exactly (text, user interfaces)
// compress best unfiltered, where zstd's match finder sees the repeats; the others (photos,
// smooth gradients) choose a filter per row.
[[nodiscard]] std::uint8_t filtersFor(const Summary& summary);
// Up to 64 colours filtered rows were seldom smaller, and trying them would have saved under
// 0.5 % of any screen's bytes at twice the encoding time; beyond, the palette table itself
// (3 bytes a colour) makes filtered rows smaller often enough to try both.
[[nodiscard]] bool paletteIsEnough(const Summary& summary);

// About the body encode() would produce at the default level, from the summary alone, for
// choosing between this codec and JPEG before encoding. On the benchmark's screens it came
// within ×0.6..×1.4 of the real size for eight rectangles in ten (10th to 90th percentile) of
// text, interfaces, terminals and photos; smooth gradients were off by up to ×3 either way
// (bench/results/lossless-*.md).
[[nodiscard]] std::size_t estimateBytes(const Summary& summary);

// Whether the picture has at most `fewColours` colours, or encode() would take about `budget`
// bytes or fewer (by estimateBytes), looking no further than the answer needs: a photograph is
// turned away within its first rows, where analyse() would read it all.
[[nodiscard]] bool fitsWithin(stream::ImageView image, std::size_t budget, int fewColours);

struct Encoded {
    Method method = Method::solid;
    Bytes body;
};

// The rectangle exactly: solid for one colour; a palette up to 64 colours; from 65 to 256 the
// smaller of palette and filtered rows; filtered rows beyond. Fails only on an empty or
// oversized image (sides 1..8192).
[[nodiscard]] Result<Encoded> encode(stream::ImageView image, int level = kDefaultLevel);

// The rectangle with the method given: solid needs exactly one colour and palette at most 256
// ("picture does not fit the method" otherwise).
[[nodiscard]] Result<Encoded> encodeAs(Method method, stream::ImageView image, int level = kDefaultLevel);

// A w × h body into BGRA rows `dstStride` bytes apart, opaque. Anything but a body of exactly
// that picture is refused: an unknown method, a wrong solid length, a short palette, index
// rows or filtered rows that decompress to more or fewer bytes than w and h make, bytes after
// the compressed frame, an index beyond the palette, non-zero row padding, an unknown filter.
// Nothing is allocated before the compressed frame's stated size checked out, nothing beyond
// the exact uncompressed size, and `dst` is untouched after an error.
[[nodiscard]] Status decodeBGRA(Method method, ByteView body, int w, int h, std::uint8_t* dst, std::size_t dstStride);

}  // namespace brindle::lossless
