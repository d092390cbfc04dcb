#include "core/stream/ycbcr.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define BRINDLE_YCBCR_SSE2 1
#endif

namespace brindle::stream {

namespace {

std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// What one chroma sample adds to (B, R) and takes from (G) the luma of the pixels it covers.
// Worked out once per sample: the rounding is over the whole sum, so it cannot be split per
// channel table.
struct ChromaRow {
    // One entry per chroma sample. The values stay within -227..225, so 16 bits hold them and also
    // their sum with a luma byte.
    std::vector<std::int16_t> b, g, r;

    void fill(const std::uint8_t* cb, const std::uint8_t* cr, int n);
};

// The factors are scaled by 65536 and 32768 rounds to nearest. For cb = 228, u is 100 and b
// becomes (11613000 + 32768) >> 16 = 177. The green term is kept positive and subtracted later.
void chromaScalar(const std::uint8_t* cb, const std::uint8_t* cr, int from, int n, ChromaRow& out) {
    for (int i = from; i < n; ++i) {
        const int u = cb[i] - 128, v = cr[i] - 128;
        out.b[i] = static_cast<std::int16_t>((116130 * u + 32768) >> 16);
        out.g[i] = static_cast<std::int16_t>((22554 * u + 46802 * v + 32768) >> 16);
        out.r[i] = static_cast<std::int16_t>((91881 * v + 32768) >> 16);
    }
}

#ifdef BRINDLE_YCBCR_SSE2
// (a × ka + b × kb + 32768) >> 16 for eight pairs, exact in 32 bits: madd multiplies 16-bit
// lanes pairwise, so each coefficient above 32767 is split as ka + 4 × kb (or over 2 × v).
__m128i fixedTerm(__m128i a, __m128i b, __m128i coefficients) {
    const __m128i half = _mm_set1_epi32(32768);
    // Interleaving puts a in the even lanes and b in the odd ones, so each 32-bit sum is one
    // pair's a × ka + b × kb.
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), coefficients);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), coefficients);
    // The arithmetic shift rounds negative sums the way the scalar code does, and packing low
    // before high restores the sample order.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, half), 16), _mm_srai_epi32(_mm_add_epi32(hi, half), 16));
}

int chromaVector(const std::uint8_t* cb, const std::uint8_t* cr, int n, ChromaRow& out) {
    const __m128i zero = _mm_setzero_si128(), k128 = _mm_set1_epi16(128);
    // _mm_set_epi16 lists the highest lane first, so the second number of each pair multiplies the
    // first argument of fixedTerm. For u = 100 this gives 2 × 100 + 29032 × 400 = 11613000.
    const __m128i kB = _mm_set_epi16(29032, 2, 29032, 2, 29032, 2, 29032, 2);              // 2 + 4 × 29032 = 116130
    const __m128i kG = _mm_set_epi16(23401, 22554, 23401, 22554, 23401, 22554, 23401, 22554);  // 2 × 23401 = 46802
    const __m128i kR = _mm_set_epi16(22970, 1, 22970, 1, 22970, 1, 22970, 1);               // 1 + 4 × 22970 = 91881
    int i = 0;
    // Only full groups of eight are loaded, so nothing past n is read or written. With n = 20 this
    // returns 16 and chromaScalar does samples 16 to 19.
    for (; i + 8 <= n; i += 8) {
        const __m128i u =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)), zero), k128);
        const __m128i v =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)), zero), k128);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.b.data() + i), fixedTerm(u, _mm_slli_epi16(u, 2), kB));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.g.data() + i), fixedTerm(u, _mm_slli_epi16(v, 1), kG));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.r.data() + i), fixedTerm(v, _mm_slli_epi16(v, 2), kR));
    }
    return i;
}
#else
int chromaVector(const std::uint8_t*, const std::uint8_t*, int, ChromaRow&) { return 0; }
#endif

void ChromaRow::fill(const std::uint8_t* cb, const std::uint8_t* cr, int n) {
    // The arrays must have their full length before chromaVector stores through their raw
    // pointers.
    b.resize(static_cast<std::size_t>(n));
    g.resize(b.size());
    r.resize(b.size());
    // The inner call runs first as an argument, and its result is the index where the scalar loop
    // starts.
    chromaScalar(cb, cr, chromaVector(cb, cr, n, *this), n, *this);
}

void scalarPixels(const std::uint8_t* y, const ChromaRow* c, int hFactor, int from, int to, std::uint8_t* out) {
    for (int x = from; x < to; ++x) {
        const int lum = y[x];
        std::uint8_t* p = out + static_cast<std::size_t>(x) * 4;
        if (c) {
            // Integer division picks the covering sample: with hFactor 2, pixels 4 and 5 both use
            // entry 2.
            const std::size_t k = static_cast<std::size_t>(x / hFactor);
            p[0] = clamp255(lum + c->b[k]);
            p[1] = clamp255(lum - c->g[k]);
            p[2] = clamp255(lum + c->r[k]);
        } else {
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(lum);
        }
        p[3] = 255;
    }
}

#ifdef BRINDLE_YCBCR_SSE2
// Sixteen pixels from three planes of bytes.
void storeBGRA16(std::uint8_t* out, __m128i b, __m128i g, __m128i r) {
    const __m128i a = _mm_set1_epi8(-1);
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, a), raHi = _mm_unpackhi_epi8(r, a);
    // Joining the B,G pairs with the R,A pairs as 16-bit units yields the byte order B, G, R, A,
    // four pixels per store.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(bgHi, raHi));
}

__m128i load8x16(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Offsets for pixels x..x+15, each chroma sample covering `hFactor` (1 or 2) of them.
void offsets16(const std::vector<std::int16_t>& v, int x, int hFactor, __m128i& lo, __m128i& hi) {
    if (hFactor == 1) {
        lo = load8x16(v.data() + x);
        hi = load8x16(v.data() + x + 8);
    } else {
        // Eight samples cover sixteen pixels, so each is doubled. As x is a multiple of 16, x / 2
        // falls exactly on the group's first sample.
        const __m128i s = load8x16(v.data() + x / 2);
        lo = _mm_unpacklo_epi16(s, s);
        hi = _mm_unpackhi_epi16(s, s);
    }
}

// The pixels up to the last whole group of sixteen; returns where the scalar tail starts.
// Saturating packs clamp to 0..255 exactly as the scalar code does.
int vectorPixels(const std::uint8_t* y, const ChromaRow* c, int hFactor, int width, std::uint8_t* out) {
    // offsets16 knows only factors 1 and 2, so wider chroma is left to scalarPixels. Greyscale
    // uses no offsets and passes whatever the factor.
    if (c && hFactor > 2) return 0;
    // A width of 37 gives 32, leaving five pixels for the scalar tail and keeping the 16-byte
    // loads inside the row.
    const int end = width / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < end; x += 16) {
        const __m128i lum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        std::uint8_t* p = out + static_cast<std::size_t>(x) * 4;
        if (!c) {
            storeBGRA16(p, lum, lum, lum);
            continue;
        }
        const __m128i yLo = _mm_unpacklo_epi8(lum, zero), yHi = _mm_unpackhi_epi8(lum, zero);
        __m128i lo, hi;
        offsets16(c->b, x, hFactor, lo, hi);
        const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, lo), _mm_add_epi16(yHi, hi));
        offsets16(c->g, x, hFactor, lo, hi);
        const __m128i g = _mm_packus_epi16(_mm_sub_epi16(yLo, lo), _mm_sub_epi16(yHi, hi));
        offsets16(c->r, x, hFactor, lo, hi);
        const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, lo), _mm_add_epi16(yHi, hi));
        storeBGRA16(p, b, g, r);
    }
    return end;
}
#else
int vectorPixels(const std::uint8_t*, const ChromaRow*, int, int, std::uint8_t*) { return 0; }
#endif

}  // namespace

void ycbcrToBGRA(const YCbCrPlanes& p, std::uint8_t* dst, std::size_t dstStride) {
    if (!p.y || !dst || p.width <= 0 || p.height <= 0 || p.hFactor < 1 || p.vFactor < 1) return;
    const bool colour = p.cb && p.cr;
    const int chromaWidth = (p.width + p.hFactor - 1) / p.hFactor;
    // Per call, not thread-local: MinGW's emulated thread-local storage can run destructors
    // after the storage is gone.
    ChromaRow row;
    int rowFor = -1;
    for (int y = 0; y < p.height; ++y) {
        const ChromaRow* c = nullptr;
        if (colour) {
            const int cy = y / p.vFactor;
            if (cy != rowFor) {
                const std::size_t at = static_cast<std::size_t>(cy) * p.cStride;
                row.fill(p.cb + at, p.cr + at, chromaWidth);
                rowFor = cy;
            }
            c = &row;
        }
        const std::uint8_t* lum = p.y + static_cast<std::size_t>(y) * p.yStride;
        std::uint8_t* out = dst + static_cast<std::size_t>(y) * dstStride;
        const int done = vectorPixels(lum, c, p.hFactor, p.width, out);
        scalarPixels(lum, c, p.hFactor, done, p.width, out);
    }
}

}  // namespace brindle::stream
