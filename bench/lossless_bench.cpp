// The lossless tile codec on the screen content it is for, with zstd and zlib side by side at
// several levels: bytes, encode and decode time per 128 × 128 tile and per 1080p screen, and
// for the small rectangles typing sends (a glyph, a line of text). Then the row filters on
// their own, how often a palette tile is smaller filtered, and the size estimate against the
// real sizes. Prints Markdown (bench/results/lossless-*.md); --csv prints one line per
// rectangle instead (what the estimate was fitted to).
//   lossless_bench [--quick | --csv]
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/lossless/codec.h"
#include "core/lossless/rows.h"
#include "core/stream/tile_codec.h"
#include "support/screen_content.h"

namespace {

using namespace brindle;
using namespace brindle::lossless;
using brindle::stream::ImageView;
using brindle::stream::RGBAImage;
namespace screen = brindle::testing::screen;
using Clock = std::chrono::steady_clock;

// Least total time spent on each measurement; --quick lowers it to 0.05 for a rougher but faster
// run.
double g_minSeconds = 0.3;

// --- the two compressors, each with contexts kept across calls -------------------------------

struct Compressor {
    const char* library;
    int level;
    // Sizes `out` itself. An empty result is how a failure shows.
    std::function<void(ByteView raw, Bytes& out)> compress;
    // Into `out`, already of the exact size.
    std::function<bool(ByteView body, std::span<std::uint8_t> out)> decompress;
};

// The contexts are static, so all levels share one pair and calls must not overlap on several
// threads. The level goes in with each call, so nothing is set up again when it changes.
Compressor zstdAt(int level) {
    static ZSTD_CCtx* cctx = ZSTD_createCCtx();
    static ZSTD_DCtx* dctx = ZSTD_createDCtx();
    return {"zstd", level,
            [level](ByteView raw, Bytes& out) {
                // The bound is zstd's worst case for this input, so the output cannot run out of
                // room; it is cut to the real size afterwards.
                out.resize(ZSTD_compressBound(raw.size()));
                const std::size_t n = ZSTD_compressCCtx(cctx, out.data(), out.size(), raw.data(), raw.size(), level);
                out.resize(ZSTD_isError(n) ? 0 : n);
            },
            [](ByteView body, std::span<std::uint8_t> out) {
                const std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), body.data(), body.size());
                // Output shorter than the expected size is a failure too, not just a zstd error.
                return !ZSTD_isError(n) && n == out.size();
            }};
}

// All levels share the one static pair of streams, so calls must not overlap on several threads.
// Unlike zstd's, a deflate stream is tied to its level, so `s.level` remembers which one it was
// set up for.
Compressor zlibAt(int level) {
    struct Streams {
        z_stream def{}, inf{};
        // -1 means no deflate state exists yet, so it cannot be used as a level here.
        int level = -1;
    };
    static Streams s;
    return {"zlib", level,
            [level](ByteView raw, Bytes& out) {
                // Setting up a stream allocates its window and tables, so that is done only when
                // the level changes; otherwise a reset is enough. Each table runs one compressor
                // over many rectangles, so the set-up cost falls on its first call.
                if (s.level != level) {
                    if (s.level >= 0) deflateEnd(&s.def);
                    s.def = {};
                    deflateInit(&s.def, level);
                    s.level = level;
                } else {
                    deflateReset(&s.def);
                }
                // With room for the worst case, one deflate call with Z_FINISH can complete the
                // stream; no loop for more output is needed.
                out.resize(deflateBound(&s.def, static_cast<uLong>(raw.size())));
                s.def.next_in = const_cast<Bytef*>(raw.data());
                s.def.avail_in = static_cast<uInt>(raw.size());
                s.def.next_out = out.data();
                s.def.avail_out = static_cast<uInt>(out.size());
                const int rc = deflate(&s.def, Z_FINISH);
                // Anything but a finished stream leaves `out` empty.
                out.resize(rc == Z_STREAM_END ? s.def.total_out : 0);
            },
            [](ByteView body, std::span<std::uint8_t> out) {
                // Runs once, at the first decompression; later calls reuse the state and reset it.
                static bool ready = inflateInit(&s.inf) == Z_OK;
                if (!ready) return false;
                inflateReset(&s.inf);
                s.inf.next_in = const_cast<Bytef*>(body.data());
                s.inf.avail_in = static_cast<uInt>(body.size());
                s.inf.next_out = out.data();
                s.inf.avail_out = static_cast<uInt>(out.size());
                // Asks for three things: the stream ended, it filled `out` exactly, and no input
                // was left over.
                return inflate(&s.inf, Z_FINISH) == Z_STREAM_END && s.inf.avail_out == 0 && s.inf.avail_in == 0;
            }};
}

// --- the codec's method choice over either compressor ------------------------------------------

struct Packed {
    Method method = Method::solid;
    int colours = 0;
    Bytes palette;     // RGB triplets
    Bytes compressed;  // empty for solid
    // Solid costs one RGB triplet. A palette tile adds a count byte and its triplets to the
    // compressed rows: four colours cost 1 + 12 bytes on top. Filtered rows carry nothing extra.
    std::size_t bytes() const {
        return method == Method::solid ? 3 : (method == Method::palette ? 1 + palette.size() : 0) + compressed.size();
    }
};

// Buffers kept from call to call, so that timed rounds mostly measure the work and not the
// allocator. `raw` holds rows before compression, `other` the compressed filtered candidate.
struct Scratch {
    Bytes raw, other;
};

// The codec's choices (codec.cpp) over either compressor: solid for one colour; up to 256
// colours palette rows, and filtered rows too where they may be smaller (`tryBoth` false:
// never); filtered rows beyond.
Packed pack(const Compressor& c, ImageView v, Scratch& s, bool tryBoth = true) {
    Packed p;
    ColourTable table;
    const Summary summary = analyse(v, table);
    p.colours = summary.colours;
    // Method::solid is the default of Packed, so nothing more has to be filled in.
    if (summary.solid()) return p;
    if (summary.fitsPalette()) {
        p.method = Method::palette;
        for (int i = 0; i < table.size(); ++i)
            for (int k = 0; k < 3; ++k) p.palette.push_back(static_cast<std::uint8_t>(table.colour(i) >> (8 * k)));
        paletteRows(v, table, s.raw);
        c.compress(s.raw, p.compressed);
        // The palette result is complete here. Going on is an attempt to beat it with filtered
        // rows, which costs a second compression.
        if (!tryBoth || paletteIsEnough(summary)) return p;
    }
    // Overwrites the palette rows in `raw`, which are no longer needed once they have been
    // compressed.
    filteredRows(v, s.raw, filtersFor(summary));
    c.compress(s.raw, s.other);
    // Beyond 256 colours there is no palette result to compare with. Otherwise filtered rows have
    // to be smaller than the whole palette tile, count byte and triplets included; a tie stays
    // with the palette.
    if (!summary.fitsPalette() || s.other.size() < 1 + p.palette.size() + p.compressed.size()) {
        p.method = Method::filtered;
        p.palette.clear();
        p.compressed.swap(s.other);
    }
    return p;
}

// Writes the tile to `dst`, whose rows are `stride` bytes apart, so it can go straight into its
// place in a full screen. `raw` is scratch that the caller keeps. Gives false when the data does
// not decompress to exactly the size its dimensions call for or the rows are refused.
bool unpack(const Compressor& c, const Packed& p, int w, int h, Bytes& raw, std::uint8_t* dst, std::size_t stride) {
    if (p.method == Method::solid) {
        // The fill is what costs; which colour does not matter here.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) std::memcpy(dst + stride * y + 4 * x, "\x10\x20\x30\xFF", 4);
        return true;
    }
    if (p.method == Method::palette) {
        // The size follows from the tile's dimensions and colour count; the compressors check
        // their output against it.
        raw.resize(paletteRowsSize(w, h, p.colours));
        if (!c.decompress(p.compressed, raw)) return false;
        std::vector<RGB> colours(static_cast<std::size_t>(p.colours));
        for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = rgbAt(p.palette.data() + 3 * i);
        return bool(paletteToBGRA(colours, raw, w, h, dst, stride));
    }
    raw.resize(filteredRowsSize(w, h));
    if (!c.decompress(p.compressed, raw)) return false;
    return bool(filteredToBGRA(raw, w, h, dst, stride));
}

// --- content -------------------------------------------------------------------------------

struct Content {
    const char* name;
    RGBAImage image;
};

// Points at an image owned elsewhere, which has to outlive the region.
struct Region {
    std::string name;
    const RGBAImage* image;
    std::vector<Rect> rects;
    bool wholeScreen;  // the rects are the screen's 128 × 128 tiles
};

// Tiles at the right and bottom edges are cut to the image; right and bottom are exclusive. A 1920
// × 1080 screen gives 15 × 9 = 135 tiles, with the last row 1080 - 1024 = 56 pixels high.
std::vector<Rect> screenTiles(const RGBAImage& img) {
    std::vector<Rect> out;
    for (int y = 0; y < img.height; y += 128)
        for (int x = 0; x < img.width; x += 128)
            out.push_back({x, y, std::min(x + 128, img.width), std::min(y + 128, img.height)});
    return out;
}

ImageView viewOf(const RGBAImage& img, const Rect& r) { return img.sub(r); }
int widthOf(const Rect& r) { return r.right - r.left; }
int heightOf(const Rect& r) { return r.bottom - r.top; }

// Seconds per round of `round`, the best of repeated rounds over at least g_minSeconds.
double timed(const std::function<void()>& round) {
    double best = 1e9, total = 0;
    int rounds = 0;
    // At least three rounds even when one alone takes longer than the minimum, so a slow first
    // round with cold caches can be beaten by a later one.
    while (rounds < 3 || total < g_minSeconds) {
        const auto t0 = Clock::now();
        round();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // The best round and not the mean, because other work on the machine can only add time.
        best = std::min(best, s);
        total += s;
        ++rounds;
    }
    return best;
}

// Units of 1000 bytes, with two decimals below 10,000 bytes and one above: 2,500 gives 2.50 and
// 25,000 gives 25.0.
std::string kb(double bytes) {
    char b[32];
    std::snprintf(b, sizeof b, bytes < 10'000 ? "%.2f" : "%.1f", bytes / 1000);
    return b;
}

// `fmt` must hold exactly one conversion, for a double.
std::string num(double v, const char* fmt = "%.1f") {
    char b[32];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

// --- the tables ----------------------------------------------------------------------------

void compressorTable(const std::vector<Region>& regions, const std::vector<Compressor>& compressors) {
    std::printf("\n## Bytes and time by compressor\n\n");
    std::printf("Per tile: mean over the rectangles; per screen: the 135 tiles of one 1080p screen. "
                "Encode is analysis, rows and compression; decode is decompression, checks and BGRA "
                "output. JPEG is the host's encoder at quality 75 on the same rectangles.\n\n");
    std::printf("| content | rects | compressor | bytes per rect | KB per screen | encode µs per rect | "
                "encode ms per screen | decode µs per rect | decode ms per screen |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Region& r : regions) {
        const double n = static_cast<double>(r.rects.size());
        // JPEG for reference.
        {
            double bytes = 0;
            // Sizes are added up in a pass of their own, outside the timing.
            for (const Rect& rc : r.rects) bytes += static_cast<double>(stream::encodeJPEG(viewOf(*r.image, rc), 75)->size());
            const double enc = timed([&] {
                for (const Rect& rc : r.rects) (void)stream::encodeJPEG(viewOf(*r.image, rc), 75);
            });
            std::vector<Bytes> jpegs;
            // Encoded beforehand, so that the timed loop below holds decoding and nothing else.
            for (const Rect& rc : r.rects) jpegs.push_back(*stream::encodeJPEG(viewOf(*r.image, rc), 75));
            // One buffer the size of the whole image. Each rectangle is decoded to its own
            // position in it, so the writes are spread over memory as they would be for a real
            // screen.
            std::vector<std::uint8_t> dst(static_cast<std::size_t>(r.image->width) * r.image->height * 4);
            const double dec = timed([&] {
                for (std::size_t i = 0; i < r.rects.size(); ++i) {
                    const Rect& rc = r.rects[i];
                    const std::size_t stride = static_cast<std::size_t>(r.image->width) * 4;
                    (void)stream::decodeRemoteJPEGInto(jpegs[i], widthOf(rc), heightOf(rc),
                                                       dst.data() + stride * rc.top + 4 * rc.left, stride);
                }
            });
            std::printf("| %s | %zu | JPEG q75 (lossy) | %.0f | %s | %.1f | %s | %.1f | %s |\n", r.name.c_str(),
                        r.rects.size(), bytes / n, r.wholeScreen ? kb(bytes).c_str() : "—", enc / n * 1e6,
                        r.wholeScreen ? num(enc * 1e3, "%.2f").c_str() : "—", dec / n * 1e6,
                        r.wholeScreen ? num(dec * 1e3, "%.2f").c_str() : "—");
        }
        for (const Compressor& c : compressors) {
            Scratch s;
            std::vector<Packed> packed;
            double bytes = 0;
            // This untimed pass produces the tiles that are decoded later, and also brings the
            // scratch buffers and the compressor's state up to size before the clock starts.
            for (const Rect& rc : r.rects) {
                packed.push_back(pack(c, viewOf(*r.image, rc), s));
                bytes += static_cast<double>(packed.back().bytes());
            }
            const double enc = timed([&] {
                for (const Rect& rc : r.rects) (void)pack(c, viewOf(*r.image, rc), s);
            });
            std::vector<std::uint8_t> dst(static_cast<std::size_t>(r.image->width) * r.image->height * 4);
            const std::size_t stride = static_cast<std::size_t>(r.image->width) * 4;
            bool okAll = true;
            const double dec = timed([&] {
                for (std::size_t i = 0; i < r.rects.size(); ++i) {
                    const Rect& rc = r.rects[i];
                    // `&=` does not short-circuit, so each round decodes every rectangle even
                    // after a failure. The result is looked at once, after the timing.
                    okAll &= unpack(c, packed[i], widthOf(rc), heightOf(rc), s.raw,
                                    dst.data() + stride * rc.top + 4 * rc.left, stride);
                }
            });
            if (!okAll) {
                std::fprintf(stderr, "lossless_bench: %s %d failed to decode %s\n", c.library, c.level, r.name.c_str());
                std::exit(1);
            }
            // Sets that are not a whole screen get a dash in the per-screen columns, since their
            // sum would mean nothing there.
            std::printf("| %s | %zu | %s %d | %.0f | %s | %.1f | %s | %.1f | %s |\n", r.name.c_str(), r.rects.size(),
                        c.library, c.level, bytes / n, r.wholeScreen ? kb(bytes).c_str() : "—", enc / n * 1e6,
                        r.wholeScreen ? num(enc * 1e3, "%.2f").c_str() : "—", dec / n * 1e6,
                        r.wholeScreen ? num(dec * 1e3, "%.2f").c_str() : "—");
        }
    }
}

// The filters alone: one rule for every row, or the per-row choice among a set; with the
// fourth filter as the average of left and up (what the codec sends) or as PNG's paeth, the one
// of left, up and upper-left closest to left + up - upper-left, written out here.
void paethRows(ImageView image, Bytes& out, bool adaptive) {
    const int w = image.width;
    // Three bytes per pixel: the alpha byte is dropped.
    const std::size_t n = 3 * static_cast<std::size_t>(w);
    out.resize(filteredRowsSize(w, image.height));
    // The row above the first one counts as all zeros.
    std::vector<std::uint8_t> cur(n), prev(n, 0);
    std::uint8_t* o = out.data();
    // Distance of a difference from zero when read as a signed byte: 5 costs 5, and 255, which is
    // -1, costs 1. Small sums stand for rows that are likely to compress well.
    auto cost = [](std::uint8_t r) { return r < 128 ? unsigned(r) : 256u - r; };
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.data + static_cast<std::size_t>(y) * image.stride;
        for (int x = 0; x < w; ++x) std::memcpy(&cur[3 * static_cast<std::size_t>(x)], p + 4 * x, 3);
        auto predict = [&](int f, std::size_t i) -> int {
            // The same channel of the pixel to the left (a), above (b) and above left (c). The
            // first pixel of a row has nothing to its left, so a and c are 0.
            const int a = i >= 3 ? cur[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
            if (f < 3) return f == 0 ? 0 : f == 1 ? a : b;
            // The distances of a, b and c from a + b - c, with the common terms cancelled. For a =
            // 50, b = 60, c = 52 the target is 58 and the distances are 8, 2 and 6, so b is the
            // prediction. Ties go to a, then b.
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        };
        // Without the per-row choice each row uses filter 3, which is paeth here.
        int best = 3;
        if (adaptive) {
            unsigned sums[4] = {};
            // Tries all four filters on the whole row. The cast wraps each difference to a byte,
            // as it will be when written.
            for (std::size_t i = 0; i < n; ++i)
                for (int f = 0; f < 4; ++f) sums[f] += cost(static_cast<std::uint8_t>(cur[i] - predict(f, i)));
            // min_element returns the first of equal sums, so a tie goes to the lower filter
            // number.
            best = static_cast<int>(std::min_element(sums, sums + 4) - sums);
        }
        *o++ = static_cast<std::uint8_t>(best);
        // Each row is written as its filter number followed by n differences. Predictions come
        // from the original bytes in `cur` and `prev`, not from the differences.
        for (std::size_t i = 0; i < n; ++i) *o++ = static_cast<std::uint8_t>(cur[i] - predict(best, i));
        // The current row becomes the row above; the old one is overwritten by the next copy.
        cur.swap(prev);
    }
}

// No filter for a picture whose pixels mostly repeat a neighbour exactly (num/den of them),
// the per-row choice otherwise.
void byPrediction(ImageView v, Bytes& o, int num, int den, bool paeth = false) {
    const Summary s = analyse(v);
    // 64 bits, as the products below multiply the pixel count once more.
    const std::int64_t pixels = std::int64_t{v.width} * v.height;
    // The share is compared by cross-multiplying, which avoids rounding. For 7/8 of a 128 × 128
    // tile, up to 2,048 of the 16,384 pixels may be unpredicted: 14,336 × 8 equals 16,384 × 7, and
    // equality passes.
    const bool repeats = (pixels - s.unpredicted) * den >= pixels * num;
    if (repeats)
        filteredRows(v, o, 0b0001);
    else if (paeth)
        paethRows(v, o, true);
    else
        filteredRows(v, o, 0b1111);
}

// Each variant is a function that turns a tile into rows, so all of them go through the same
// compression and timing. The mask given to filteredRows has one bit per allowed filter: none,
// left, up, average from the lowest. A single bit forces that filter on every row.
void filterTable(const std::vector<Region>& regions, const std::vector<Compressor>& compressors) {
    std::printf("\n## Row filters (filtered method only, every tile of the screen)\n\n");
    std::printf("KB per screen after compression; the last column is the filtering alone (the paeth "
                "variants are a plain loop here, not the codec's vectorised one). \"Predicted\": pixels that "
                "repeat their left or upper neighbour.\n\n");
    const struct {
        const char* name;
        std::function<void(ImageView, Bytes&)> rows;
    } variants[] = {
        {"none", [](ImageView v, Bytes& o) { filteredRows(v, o, 0b0001); }},
        {"left", [](ImageView v, Bytes& o) { filteredRows(v, o, 0b0010); }},
        {"up", [](ImageView v, Bytes& o) { filteredRows(v, o, 0b0100); }},
        {"average", [](ImageView v, Bytes& o) { filteredRows(v, o, 0b1000); }},
        {"paeth", [](ImageView v, Bytes& o) { paethRows(v, o, false); }},
        {"per row: none, left, up", [](ImageView v, Bytes& o) { filteredRows(v, o, 0b0111); }},
        {"per row: none, left, up, average", [](ImageView v, Bytes& o) { filteredRows(v, o, 0b1111); }},
        {"per row: none, left, up, paeth", [](ImageView v, Bytes& o) { paethRows(v, o, true); }},
        {"none if ≥ 1/2 predicted, else per row", [](ImageView v, Bytes& o) { byPrediction(v, o, 1, 2); }},
        {"none if ≥ 3/4 predicted, else per row", [](ImageView v, Bytes& o) { byPrediction(v, o, 3, 4); }},
        {"none if ≥ 7/8 predicted, else per row (the codec)", [](ImageView v, Bytes& o) { byPrediction(v, o, 7, 8); }},
        {"none if ≥ 7/8 predicted, else per row with paeth",
         [](ImageView v, Bytes& o) { byPrediction(v, o, 7, 8, true); }},
    };
    std::printf("| content | filters |");
    for (const Compressor& c : compressors) std::printf(" %s %d |", c.library, c.level);
    std::printf(" filter ms per screen |\n|---|---|");
    // Runs one past the compressors, for the filter time column at the end.
    for (std::size_t i = 0; i <= compressors.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const Region& r : regions) {
        // The columns are per screen, so the small typing rectangles have no place in this table.
        if (!r.wholeScreen) continue;
        for (const auto& v : variants) {
            std::printf("| %s | %s |", r.name.c_str(), v.name);
            Bytes raw, out;
            for (const Compressor& c : compressors) {
                double bytes = 0;
                for (const Rect& rc : r.rects) {
                    v.rows(viewOf(*r.image, rc), raw);
                    c.compress(raw, out);
                    bytes += static_cast<double>(out.size());
                }
                std::printf(" %s |", kb(bytes).c_str());
            }
            // Repeats the filtering without compression. `raw` has reached its size by now, so the
            // rounds do not grow it.
            const double t = timed([&] {
                for (const Rect& rc : r.rects) v.rows(viewOf(*r.image, rc), raw);
            });
            std::printf(" %.2f |\n", t * 1e3);
        }
    }
}

// Palette tiles: how the palette compares with filtered rows on the same tiles, so the encoder
// knows when trying both pays.
void paletteTable(const std::vector<Region>& regions, const Compressor& c) {
    std::printf("\n## Palette against filtered rows (%s %d, rectangles of 2..256 colours)\n\n", c.library, c.level);
    std::printf("Filtered rows as the codec filters them.\n\n");
    std::printf("| content | colours | rects | palette KB | filtered KB | rects smaller filtered | best of both KB |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const struct {
        const char* name;
        // Both ends are included. The bands start at 2, because one colour is a solid tile, and
        // together they cover up to 256 without overlap.
        int lo, hi;
    } bands[] = {{"2..4", 2, 4}, {"5..16", 5, 16}, {"17..64", 17, 64}, {"65..256", 65, 256}};
    for (const Region& r : regions)
        for (const auto& band : bands) {
            int count = 0, filteredWins = 0;
            double pal = 0, fil = 0, best = 0;
            Scratch s;
            for (const Rect& rc : r.rects) {
                const ImageView v = viewOf(*r.image, rc);
                // `false` stops pack from switching to filtered rows, so the palette size is known
                // even where it is the larger one. The comparison is made here instead.
                const Packed p = pack(c, v, s, false);
                // Drops solid tiles, tiles with too many colours for a palette, and those of other
                // bands.
                if (p.method != Method::palette || p.colours < band.lo || p.colours > band.hi) continue;
                filteredRows(v, s.raw, filtersFor(analyse(v)));
                c.compress(s.raw, s.other);
                ++count;
                // p.bytes() includes the count byte and the triplets, so both sizes are compared
                // on the same terms as in pack.
                pal += static_cast<double>(p.bytes());
                fil += static_cast<double>(s.other.size());
                best += static_cast<double>(std::min(p.bytes(), s.other.size()));
                filteredWins += s.other.size() < p.bytes();
            }
            // A band that no rectangle of this content falls in gets no row.
            if (count == 0) continue;
            std::printf("| %s | %s | %d | %s | %s | %d | %s |\n", r.name.c_str(), band.name, count, kb(pal).c_str(),
                        kb(fil).c_str(), filteredWins, kb(best).c_str());
        }
}

// The estimate against what the codec produced, rectangle by rectangle.
void estimateTable(const std::vector<Region>& regions) {
    std::printf("\n## Size estimate against the encoded size (the codec as built)\n\n");
    std::printf("Ratio = estimate / encoded bytes, over the rectangles of each set. The analysis "
                "behind it costs the µs shown per rectangle.\n\n");
    std::printf("| content | rects | encoded KB | estimated KB | ratio min | 10th percentile | median | "
                "90th percentile | max | analyse µs per rect |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Region& r : regions) {
        std::vector<double> ratios;
        double enc = 0, est = 0;
        for (const Rect& rc : r.rects) {
            const ImageView v = viewOf(*r.image, rc);
            auto e = encode(v);
            if (!e) {
                std::fprintf(stderr, "lossless_bench: %s\n", e.error().message().c_str());
                std::exit(1);
            }
            const double bytes = static_cast<double>(e->body.size());
            // The estimate comes from the analysis alone, without compressing anything.
            const double guess = static_cast<double>(estimateBytes(analyse(v)));
            enc += bytes;
            est += guess;
            // Above 1 the estimate was too high, below 1 too low.
            ratios.push_back(guess / bytes);
        }
        std::sort(ratios.begin(), ratios.end());
        const double t = timed([&] {
            for (const Rect& rc : r.rects) (void)analyse(viewOf(*r.image, rc));
        });
        // Percentiles are read from the sorted ratios by index, rounded down: 135 tiles give
        // elements 13, 67 and 121. A region without rectangles would have no element to read.
        const std::size_t n = ratios.size();
        std::printf("| %s | %zu | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f |\n", r.name.c_str(), n,
                    kb(enc).c_str(), kb(est).c_str(), ratios.front(), ratios[n / 10], ratios[n / 2], ratios[n * 9 / 10],
                    ratios.back(), t / static_cast<double>(n) * 1e6);
    }
}

// The codec as built, end to end through its own API.
void codecTable(const std::vector<Region>& regions) {
    std::printf("\n## The codec as built (encode, decodeBGRA)\n\n");
    std::printf("| content | rects | solid / palette / filtered | bytes per rect | KB per screen | encode µs per rect | "
                "decode µs per rect |\n|---|---|---|---|---|---|---|\n");
    for (const Region& r : regions) {
        std::vector<Encoded> encoded;
        // Indexed by the numeric value of Method and printed under solid / palette / filtered, so
        // the enum's values have to stay 0 to 2 in that order.
        int methods[3] = {};
        double bytes = 0;
        for (const Rect& rc : r.rects) {
            encoded.push_back(*encode(viewOf(*r.image, rc)));
            ++methods[static_cast<int>(encoded.back().method)];
            bytes += static_cast<double>(encoded.back().body.size());
        }
        const double enc = timed([&] {
            for (const Rect& rc : r.rects) (void)encode(viewOf(*r.image, rc));
        });
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(r.image->width) * r.image->height * 4);
        const std::size_t stride = static_cast<std::size_t>(r.image->width) * 4;
        const double dec = timed([&] {
            for (std::size_t i = 0; i < r.rects.size(); ++i) {
                const Rect& rc = r.rects[i];
                // The method travels beside the body and not inside it, so the decoder has to be
                // given both, along with the size.
                if (!decodeBGRA(encoded[i].method, encoded[i].body, widthOf(rc), heightOf(rc),
                                dst.data() + stride * rc.top + 4 * rc.left, stride)) {
                    std::fprintf(stderr, "lossless_bench: %s did not decode\n", r.name.c_str());
                    std::exit(1);
                }
            }
        });
        const double n = static_cast<double>(r.rects.size());
        std::printf("| %s | %zu | %d / %d / %d | %.0f | %s | %.1f | %.1f |\n", r.name.c_str(), r.rects.size(), methods[0],
                    methods[1], methods[2], bytes / n, r.wholeScreen ? kb(bytes).c_str() : "—", enc / n * 1e6,
                    dec / n * 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Just the first argument is looked at, so --quick and --csv do not combine. It has to be set
    // before the first measurement.
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) g_minSeconds = 0.05;

    // Order matters for the first two: the typing rectangles below take the text page by index 0
    // and the terminal by index 1.
    const std::vector<Content> contents = {
        {"text page", screen::textPage()}, {"terminal", screen::terminal()},
        {"code, LCD text", screen::codeEditor()}, {"flat UI", screen::flatUI()},
        {"web page", screen::webPage()}, {"gradient", screen::gradient()}, {"waves", screen::waves()},
        {"photo", screen::photo()},
    };
    std::vector<Region> regions;
    // Stores the address of each image. `contents` is const and outlives `regions`, so the
    // addresses stay good.
    for (const Content& c : contents) regions.push_back({c.name, &c.image, screenTiles(c.image), true});
    // What typing sends: one glyph cell, and one line of text, at many places of the page.
    const RGBAImage& page = contents[0].image;
    Region glyphs{"text: glyph 8×16", &page, {}, false}, lines{"text: line 640×20", &page, {}, false};
    // 200 glyph cells over 40 text lines, five to a line. The step of 37 pixels, wrapped at 900,
    // puts them at different places across the page.
    for (int i = 0; i < 200; ++i) {
        const int y = screen::kTextTop + (i % 40) * screen::kLineHeight, x = screen::kTextLeft + (i * 37) % 900;
        glyphs.rects.push_back({x, y, x + 8, y + 16});
    }
    for (int i = 0; i < 40; ++i) {
        // Starts two pixels above the text line and is 20 high; the left edge moves between three
        // positions, 100 pixels apart.
        const int y = screen::kTextTop - 2 + i * screen::kLineHeight, x = screen::kTextLeft + (i % 3) * 100;
        lines.rects.push_back({x, y, x + 640, y + 20});
    }
    const RGBAImage& term = contents[1].image;
    Region termLines{"terminal: line 1200×17", &term, {}, false};
    // 40 adjoining strips of 17 pixels each, from y = 2 down to 682.
    for (int i = 0; i < 40; ++i) termLines.rects.push_back({0, 2 + i * 17, 1200, 2 + i * 17 + 17});
    // The regions are copied in, but the copies still point at the same images in `contents`.
    regions.push_back(glyphs);
    regions.push_back(lines);
    regions.push_back(termLines);

    // Levels of one library share its state, which works because the tables use the compressors
    // one after another.
    const std::vector<Compressor> compressors = {zstdAt(1), zstdAt(3), zstdAt(6), zstdAt(19),
                                                 zlibAt(1), zlibAt(6), zlibAt(9)};
    // Comes before the first Markdown line, so the output holds nothing but the header and one
    // line per rectangle.
    if (argc > 1 && std::strcmp(argv[1], "--csv") == 0) {
        // One line per rectangle, for fitting the estimate.
        std::printf("content,w,h,colours,unpredicted,method,bytes\n");
        for (const Region& r : regions)
            for (const Rect& rc : r.rects) {
                const Summary s = analyse(viewOf(*r.image, rc));
                const Encoded e = *encode(viewOf(*r.image, rc));
                std::printf("%s,%d,%d,%d,%lld,%d,%zu\n", r.name.c_str(), s.width, s.height, s.colours,
                            static_cast<long long>(s.unpredicted), static_cast<int>(e.method), e.body.size());
            }
        return 0;
    }
    std::printf("# Lossless tiles: zstd against zlib\n\n");
    std::printf("zstd %s, zlib %s; one thread. Contents from tests/support/screen_content.h.\n", ZSTD_versionString(),
                zlibVersion());
    compressorTable(regions, compressors);
    // One middle level of each library is enough here, as the table compares filters and not
    // levels.
    filterTable(regions, {zstdAt(3), zlibAt(6)});
    paletteTable(regions, zstdAt(3));
    codecTable(regions);
    estimateTable(regions);
    return 0;
}
