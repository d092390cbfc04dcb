#pragma once
// Small synthetic desktops for the motion tests: text in 6 × 13 cells, windows, gradients.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/rect.h"
#include "core/stream/image.h"
#include "support/codec_images.h"

namespace brindle::testing {

inline constexpr int kCellW = 6, kCellH = 13;

inline void fill(RGBAImage& img, const Rect& r, Pixel p) {
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, img.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, img.width); ++x) {
            std::uint8_t* px = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + x * 4;
            px[0] = p.r, px[1] = p.g, px[2] = p.b, px[3] = 0xFF;
        }
}

// A made-up glyph per character: rows 1..10 of the cell hold ink, the rest is spacing, so
// lines are separated by rows of background as a terminal's are.
inline void drawText(RGBAImage& img, int x0, int y0, const std::string& text, Pixel ink) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        const unsigned c = static_cast<unsigned char>(text[i]);
        for (int r = 1; r <= 10; ++r) {
            const unsigned bits = (c * 2654435761u >> (r * 2)) ^ (c * 40503u >> r);
            for (int b = 0; b < 5; ++b)
                if (bits >> b & 1)
                    fill(img, {x0 + int(i) * kCellW + b, y0 + r, x0 + int(i) * kCellW + b + 1, y0 + r + 1}, ink);
        }
    }
}

// Line n of a log: a repeated prefix, then text that differs from line to line.
inline std::string logLine(int n, int columns) {
    std::string s = "12:00:" + std::to_string(10 + n % 50) + " worker[" + std::to_string(n % 7) + "] ";
    for (std::uint32_t v = static_cast<std::uint32_t>(n) * 2246822519u + 1; static_cast<int>(s.size()) < columns;) {
        v = v * 1664525u + 1013904223u;
        s += (v >> 28) < 3 ? ' ' : static_cast<char>('a' + (v >> 20) % 26);
    }
    return s.substr(0, static_cast<std::size_t>(columns));
}

// A terminal's text area: `rows` lines from `lines`, starting at line `first`, on a flat
// background.
inline void drawTerminal(RGBAImage& img, const Rect& area, const std::vector<std::string>& lines, int first) {
    fill(img, area, {16, 16, 16});
    const int rows = (area.bottom - area.top) / kCellH;
    for (int r = 0; r < rows; ++r) {
        const int n = first + r;
        if (n >= 0 && n < static_cast<int>(lines.size()))
            drawText(img, area.left, area.top + r * kCellH, lines[n], {200, 200, 200});
    }
}

// Copies `from`'s pixels in `r` to `to` at (x, y), clipped to `to`.
inline void blit(const RGBAImage& from, const Rect& r, RGBAImage& to, int x, int y) {
    for (int sy = r.top; sy < r.bottom; ++sy)
        for (int sx = r.left; sx < r.right; ++sx) {
            const int tx = x + sx - r.left, ty = y + sy - r.top;
            if (tx < 0 || ty < 0 || tx >= to.width || ty >= to.height) continue;
            std::memcpy(to.pixels.data() + static_cast<std::size_t>(ty) * to.stride + tx * 4,
                        from.pixels.data() + static_cast<std::size_t>(sy) * from.stride + sx * 4, 4);
        }
}

}  // namespace brindle::testing
