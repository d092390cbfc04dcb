#include "core/lossless/rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brindle::lossless {

namespace {

constexpr std::size_t kMaxKeptRow = 4 * 3 * 4096;

// A residual's cost for choosing filters: its distance from zero as a signed byte.
inline unsigned cost(std::uint8_t r) { return std::min<std::uint8_t>(r, static_cast<std::uint8_t>(-r)); }

inline void putBGRA(std::uint8_t* px, const std::uint8_t* rgb) {
    px[0] = rgb[2];
    px[1] = rgb[1];
    px[2] = rgb[0];
    px[3] = 255;
}

}  // namespace

bool ColourTable::add(stream::ImageView image) {
    RGB last = kEmpty;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            const RGB c = rgbAt(p);
            if (c == last) continue;
            last = c;
            if (!insert(c)) return false;
        }
    }
    return true;
}

bool ColourTable::insert(RGB c) {
    std::size_t s = slotOf(c);
    while (slots_[s] != kEmpty && slots_[s] != c) s = (s + 1) % kSlots;
    if (slots_[s] == c) return true;
    if (size_ == kMaxPaletteSize) return false;
    slots_[s] = c;
    index_[s] = static_cast<std::uint8_t>(size_);
    colours_[static_cast<std::size_t>(size_++)] = c;
    return true;
}

int ColourTable::indexOf(RGB c) const {
    for (std::size_t s = slotOf(c);; s = (s + 1) % kSlots) {
        if (slots_[s] == c) return index_[s];
        if (slots_[s] == kEmpty) return -1;
    }
}

int paletteBits(int colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

std::size_t paletteRowBytes(int w, int colours) {
    return (static_cast<std::size_t>(w) * static_cast<std::size_t>(paletteBits(colours)) + 7) / 8;
}

std::size_t paletteRowsSize(int w, int h, int colours) {
    return paletteRowBytes(w, colours) * static_cast<std::size_t>(h);
}

std::size_t filteredRowsSize(int w, int h) {
    return static_cast<std::size_t>(h) * (1 + 3 * static_cast<std::size_t>(w));
}

void paletteRows(stream::ImageView image, const ColourTable& table, Bytes& out) {
    const int bits = paletteBits(table.size());
    const std::size_t rowBytes = paletteRowBytes(image.width, table.size());
    out.assign(rowBytes * static_cast<std::size_t>(image.height), 0);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        std::uint8_t* row = out.data() + rowBytes * static_cast<std::size_t>(y);
        RGB last = rgbAt(p);
        int index = table.indexOf(last);
        for (int x = 0; x < image.width; ++x, p += 4) {
            const RGB c = rgbAt(p);
            if (c != last) {
                last = c;
                index = table.indexOf(c);
            }
            const int bit = x * bits;
            row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
        }
    }
}

void filteredRows(stream::ImageView image, Bytes& out, std::uint8_t allowed) {
    const int w = image.width;
    const std::size_t n = 3 * static_cast<std::size_t>(w);
    out.resize(filteredRowsSize(w, image.height));
    // This row and the one above as packed RGB (the row above the first is zeros), and each
    // filter's residuals for this row. Predictions read only the picture, never residuals, so
    // these loops have no dependency from one byte to the next and vectorise.
    // Per call, not thread-local: see compress.h.
    std::vector<std::uint8_t> cur(n), prev(n, 0), residuals(4 * n);
    std::uint8_t* r[4] = {nullptr, residuals.data() + n, residuals.data() + 2 * n, residuals.data() + 3 * n};
    std::uint8_t* o = out.data();
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < w; ++x) std::memcpy(&cur[3 * static_cast<std::size_t>(x)], p + 4 * x, 3);
        const std::uint8_t* c = cur.data();
        const std::uint8_t* u = prev.data();
        r[0] = cur.data();  // no filter: the row itself
        // Left of the first pixel is zero.
        for (std::size_t i = 0; i < 3; ++i) {
            r[1][i] = c[i];
            r[2][i] = static_cast<std::uint8_t>(c[i] - u[i]);
            r[3][i] = static_cast<std::uint8_t>(c[i] - (u[i] >> 1));
        }
        for (std::size_t i = 3; i < n; ++i) {
            r[1][i] = static_cast<std::uint8_t>(c[i] - c[i - 3]);
            r[2][i] = static_cast<std::uint8_t>(c[i] - u[i]);
            r[3][i] = static_cast<std::uint8_t>(c[i] - ((c[i - 3] + u[i]) >> 1));
        }
        int best = -1;
        unsigned bestSum = 0;
        for (int f = 0; f < 4; ++f) {
            if (!(allowed >> f & 1)) continue;
            unsigned sum = 0;
            // Single filters need no sums.
            if (allowed != (1u << f))
                for (std::size_t i = 0; i < n; ++i) sum += cost(r[f][i]);
            if (best < 0 || sum < bestSum) best = f, bestSum = sum;
        }
        if (best < 0) best = 0;
        *o++ = static_cast<std::uint8_t>(best);
        std::memcpy(o, r[best], n);
        o += n;
        cur.swap(prev);
    }
    // Rows of a very wide picture are not worth keeping.
    if (residuals.capacity() > kMaxKeptRow) {
        std::vector<std::uint8_t>().swap(cur);
        std::vector<std::uint8_t>().swap(prev);
        std::vector<std::uint8_t>().swap(residuals);
    }
}

Status paletteToBGRA(std::span<const RGB> palette, ByteView rows, int w, int h, std::uint8_t* dst,
                     std::size_t stride) {
    const int colours = static_cast<int>(palette.size());
    const int bits = paletteBits(colours);
    const std::size_t rowBytes = paletteRowBytes(w, colours);
    const unsigned mask = (1u << bits) - 1;
    const int perByte = 8 / bits;
    // Whole bytes of a row, then the indices in its last byte and the padding bits after them.
    const std::size_t full = static_cast<std::size_t>(w) / static_cast<std::size_t>(perByte);
    const int tail = w % perByte;
    const unsigned padding = tail == 0 ? 0u : (0xFFu >> (tail * bits));

    if (colours < (1 << bits) || padding != 0) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = rows.data() + rowBytes * static_cast<std::size_t>(y);
            if (colours < (1 << bits))
                for (std::size_t i = 0; i < rowBytes; ++i)
                    for (int k = 0; k < perByte; ++k)
                        if (static_cast<int>((row[i] >> (8 - bits - k * bits)) & mask) >= colours &&
                            (i < full || k < tail))
                            return fail("lossless palette index is out of range");
            if (padding != 0 && (row[rowBytes - 1] & padding) != 0) return fail("lossless row padding is not zero");
        }
    }

    std::array<std::array<std::uint8_t, 4>, kMaxPaletteSize> bgra;
    for (std::size_t i = 0; i < palette.size(); ++i)
        bgra[i] = {static_cast<std::uint8_t>(palette[i] >> 16), static_cast<std::uint8_t>(palette[i] >> 8),
                   static_cast<std::uint8_t>(palette[i]), 255};
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = rows.data() + rowBytes * static_cast<std::size_t>(y);
        std::uint8_t* px = dst + stride * static_cast<std::size_t>(y);
        if (bits == 8) {
            for (int x = 0; x < w; ++x, px += 4) std::memcpy(px, bgra[row[x]].data(), 4);
            continue;
        }
        for (int x = 0; x < w; ++x, px += 4) {
            const int bit = x * bits;
            std::memcpy(px, bgra[(row[bit / 8] >> (8 - bits - bit % 8)) & mask].data(), 4);
        }
    }
    return ok();
}

Status filteredToBGRA(std::span<std::uint8_t> rows, int w, int h, std::uint8_t* dst, std::size_t stride) {
    const std::size_t n = 3 * static_cast<std::size_t>(w), rowBytes = n + 1;
    for (int y = 0; y < h; ++y)
        if (rows[rowBytes * static_cast<std::size_t>(y)] > static_cast<std::uint8_t>(Filter::average))
            return fail("lossless row filter is unknown");

    const std::uint8_t* prev = nullptr;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* r = rows.data() + rowBytes * static_cast<std::size_t>(y);
        const auto f = static_cast<Filter>(*r++);
        switch (f) {
        case Filter::none: break;
        case Filter::left:
            for (std::size_t i = 3; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + r[i - 3]);
            break;
        case Filter::up:
            // Above the first row is a row of zeros.
            if (prev)
                for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + prev[i]);
            break;
        case Filter::average:
            if (prev) {
                for (std::size_t i = 0; i < 3; ++i) r[i] = static_cast<std::uint8_t>(r[i] + (prev[i] >> 1));
                for (std::size_t i = 3; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + ((r[i - 3] + prev[i]) >> 1));
            } else {
                for (std::size_t i = 3; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + (r[i - 3] >> 1));
            }
            break;
        }
        std::uint8_t* px = dst + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x) putBGRA(px + 4 * x, r + 3 * x);
        prev = r;
    }
    return ok();
}

}  // namespace brindle::lossless
