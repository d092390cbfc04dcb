#pragma once
// Deterministic screen pictures of the kinds a desktop shows, for the lossless codec's tests,
// its benchmark and its fuzz seeds: text on a page, a terminal of coloured log lines, a flat
// user interface, a gradient wallpaper and a photo-like picture. Text is drawn with glyphs
// made up here (strokes on a small grid, anti-aliased by 4 × 4 supersampling): not readable,
// but with the shapes, edges and repetition of real text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/stream/image.h"

namespace brindle::testing::screen {

using stream::RGBAImage;

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

inline constexpr int kGlyphHeight = 16;
inline constexpr int kMonoAdvance = 8;

// Coverage (0..255) of one character's glyph in a cell kGlyphHeight high, for the red, green
// and blue subpixels (a third of a pixel apart, as LCD anti-aliasing draws) and for the whole
// pixel (green's); `width` is its advance.
struct Glyph {
    int width = kMonoAdvance;
    std::array<std::array<std::uint8_t, kMonoAdvance * kGlyphHeight>, 3> subpixel{};
    const std::array<std::uint8_t, kMonoAdvance * kGlyphHeight>& coverage() const { return subpixel[1]; }
};

inline const Glyph& glyphOf(char ch) {
    static const std::array<Glyph, 128> glyphs = [] {
        std::array<Glyph, 128> all{};
        for (int code = 33; code < 127; ++code) {
            std::mt19937 rng(static_cast<unsigned>(code) * 2654435761u);
            Glyph& g = all[static_cast<std::size_t>(code)];
            const bool lower = code >= 'a' && code <= 'z';
            g.width = 5 + static_cast<int>(rng() % 4);
            // Strokes between points of a 3 × 5 skeleton inside the cell, drawn at four times
            // the resolution five samples thick.
            constexpr int S = 4, thick = 5;
            std::array<std::uint8_t, S * S * kMonoAdvance * kGlyphHeight> fine{};
            const int fw = S * kMonoAdvance, fh = S * kGlyphHeight;
            const int top = lower ? 2 : 0;
            auto point = [&](int i) {
                const int col = i % 3, row = top + (i / 3) % (5 - top);
                return std::pair<double, double>{S * (0.7 + col * (g.width - 2.4) / 2.0), S * (2.7 + row * 2.4)};
            };
            const int strokes = 2 + static_cast<int>(rng() % 3);
            for (int s = 0; s < strokes; ++s) {
                auto [x0, y0] = point(static_cast<int>(rng() % 15));
                auto [x1, y1] = point(static_cast<int>(rng() % 15));
                const int steps = 128;
                for (int k = 0; k <= steps; ++k) {
                    const double x = x0 + (x1 - x0) * k / steps, y = y0 + (y1 - y0) * k / steps;
                    for (int dy = 0; dy < thick; ++dy)
                        for (int dx = 0; dx < thick; ++dx) {
                            const int fx = static_cast<int>(x) + dx - thick / 2, fy = static_cast<int>(y) + dy - thick / 2;
                            if (fx >= 0 && fx < fw && fy >= 0 && fy < fh)
                                fine[static_cast<std::size_t>(fy * fw + fx)] = 1;
                        }
                }
            }
            for (int k = 0; k < 3; ++k)
                for (int y = 0; y < kGlyphHeight; ++y)
                    for (int x = 0; x < kMonoAdvance; ++x) {
                        int n = 0;
                        for (int dy = 0; dy < S; ++dy)
                            for (int dx = 0; dx < S; ++dx) {
                                const int fx = S * x + dx + k - 1;
                                if (fx >= 0 && fx < fw) n += fine[static_cast<std::size_t>((S * y + dy) * fw + fx)];
                            }
                        g.subpixel[static_cast<std::size_t>(k)][static_cast<std::size_t>(y * kMonoAdvance + x)] =
                            static_cast<std::uint8_t>(n * 255 / (S * S));
                    }
        }
        for (auto& g : all)
            if (g.width == 0) g.width = kMonoAdvance;
        all[' '].width = 4;
        return all;
    }();
    return glyphs[static_cast<std::size_t>(static_cast<unsigned char>(ch) & 127)];
}

inline void fillRect(RGBAImage& img, int x0, int y0, int x1, int y1, Colour c) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, img.width), y1 = std::min(y1, img.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + 4 * x;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
}

inline RGBAImage blank(int w, int h, Colour c) {
    RGBAImage img;
    img.resize(w, h);
    fillRect(img, 0, 0, w, h, c);
    return img;
}

enum class Smoothing { grey, subpixel };

// Draws `text` with its top-left corner at (x, y), blending `fg` over what is there; a
// monospaced text advances kMonoAdvance per character. Returns the x after the text.
inline int drawText(RGBAImage& img, int x, int y, std::string_view text, Colour fg, bool mono = false,
                    Smoothing smoothing = Smoothing::grey) {
    const std::uint8_t target[3] = {fg.r, fg.g, fg.b};
    for (char ch : text) {
        const Glyph& g = glyphOf(ch);
        const int advance = mono ? kMonoAdvance : g.width + 1;
        if (ch != ' ')
            for (int gy = 0; gy < kGlyphHeight; ++gy)
                for (int gx = 0; gx < kMonoAdvance; ++gx) {
                    const int px = x + gx, py = y + gy;
                    if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
                    std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(py) * img.stride + 4 * px;
                    for (int k = 0; k < 3; ++k) {
                        const auto& cov = smoothing == Smoothing::subpixel ? g.subpixel[static_cast<std::size_t>(k)]
                                                                           : g.coverage();
                        const int a = cov[static_cast<std::size_t>(gy * kMonoAdvance + gx)];
                        p[k] = static_cast<std::uint8_t>(p[k] + (target[k] - p[k]) * a / 255);
                    }
                }
        x += advance;
    }
    return x;
}

inline constexpr std::string_view kWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "with", "on", "remote", "screen",
    "session", "host", "controller", "tiles", "network", "quality", "frame", "keyboard", "connection", "relay",
    "when", "are", "be", "this", "from", "by", "not", "or", "which", "each", "update", "changed", "encrypted",
};

// A line of prose about `chars` characters long, from `rng`.
inline std::string prose(std::mt19937& rng, std::size_t chars) {
    std::string s;
    while (s.size() < chars) {
        if (!s.empty()) s += ' ';
        s += kWords[rng() % std::size(kWords)];
        if (rng() % 11 == 0) s += rng() % 2 ? "," : ".";
    }
    return s;
}

// Text page layout, so callers can cut out a glyph or a line.
inline constexpr int kPageLeft = 360, kPageRight = 1560, kTextLeft = kPageLeft + 90, kTextTop = 100;
inline constexpr int kLineHeight = 20;

// A word processor: white paper on a grey desk, a blue heading, dark anti-aliased prose.
inline RGBAImage textPage(int w = 1920, int h = 1080) {
    RGBAImage img = blank(w, h, {0xE8, 0xE8, 0xE8});
    fillRect(img, kPageLeft, 20, kPageRight, h, {0xFF, 0xFF, 0xFF});
    std::mt19937 rng(11);
    drawText(img, kTextLeft, 60, "Working with remote computers", {0x1F, 0x4E, 0x9A});
    for (int y = kTextTop; y + kGlyphHeight < h - 20; y += kLineHeight)
        drawText(img, kTextLeft, y, prose(rng, 140 + rng() % 40), {0x22, 0x22, 0x22});
    return img;
}

// A terminal of log lines: grey time stamps, coloured levels, light messages, cyan paths.
inline RGBAImage terminal(int w = 1920, int h = 1080) {
    RGBAImage img = blank(w, h, {0x1E, 0x1E, 0x1E});
    std::mt19937 rng(5);
    const Colour stamp{0x80, 0x80, 0x80}, text{0xD0, 0xD0, 0xD0}, path{0x4E, 0xC9, 0xB0};
    const struct {
        std::string_view name;
        Colour colour;
    } levels[] = {{"INFO ", {0x6A, 0x99, 0x55}}, {"WARN ", {0xDC, 0xDC, 0xAA}}, {"ERROR", {0xF4, 0x47, 0x47}},
                  {"DEBUG", {0x56, 0x9C, 0xD6}}};
    int second = 0;
    for (int y = 2; y + kGlyphHeight <= h; y += kGlyphHeight + 1) {
        char ts[32];
        second += 1 + static_cast<int>(rng() % 3);
        std::snprintf(ts, sizeof ts, "2026-12-15 %02d:%02d:%02d.%03u ", second / 3600 % 24, second / 60 % 60,
                      second % 60, static_cast<unsigned>(rng() % 1000));
        const auto& level = levels[rng() % 10 < 6 ? 0 : rng() % 4];
        int x = drawText(img, 4, y, ts, stamp, true);
        x = drawText(img, x, y, level.name, level.colour, true);
        x = drawText(img, x + kMonoAdvance, y, prose(rng, 20 + rng() % 60), text, true);
        if (rng() % 3 == 0) drawText(img, x + kMonoAdvance, y, "/var/log/brindle/host.log", path, true);
    }
    return img;
}

// A code editor with LCD (subpixel) anti-aliasing: a gutter of line numbers, the current
// line highlighted, syntax colours; the coloured fringes make hundreds of colours per tile.
inline RGBAImage codeEditor(int w = 1920, int h = 1080) {
    RGBAImage img = blank(w, h, {0xFF, 0xFF, 0xFF});
    fillRect(img, 0, 0, 56, h, {0xF5, 0xF5, 0xF5});
    std::mt19937 rng(17);
    const Colour keyword{0x00, 0x00, 0xFF}, type{0x26, 0x7F, 0x99}, string{0xA3, 0x15, 0x15},
        comment{0x00, 0x80, 0x00}, ident{0x1F, 0x1F, 0x1F}, number{0x23, 0x78, 0x93}, gutter{0x23, 0x78, 0x93};
    const std::string_view keywords[] = {"if", "for", "return", "const", "auto", "while", "else", "switch"};
    const std::string_view types[] = {"int", "Rect", "Bytes", "std::size_t", "Result<Frame>", "bool"};
    int line = 1;
    for (int y = 4; y + kGlyphHeight <= h; y += kGlyphHeight + 3, ++line) {
        if (line == 14) fillRect(img, 56, y - 1, w, y + kGlyphHeight + 2, {0xE8, 0xF2, 0xFE});
        drawText(img, 8, y, std::to_string(line), gutter, true, Smoothing::subpixel);
        int x = 72 + static_cast<int>(rng() % 6) * 4 * kMonoAdvance;
        const unsigned kind = rng() % 8;
        if (kind == 0) {
            drawText(img, x, y, "// " + prose(rng, 30 + rng() % 50), comment, true, Smoothing::subpixel);
            continue;
        }
        x = drawText(img, x, y, keywords[rng() % std::size(keywords)], keyword, true, Smoothing::subpixel);
        x = drawText(img, x + kMonoAdvance, y, types[rng() % std::size(types)], type, true, Smoothing::subpixel);
        x = drawText(img, x + kMonoAdvance, y, prose(rng, 6 + rng() % 10) + " = ", ident, true, Smoothing::subpixel);
        if (kind % 2)
            x = drawText(img, x, y, "\"" + prose(rng, 8 + rng() % 20) + "\"", string, true, Smoothing::subpixel);
        else
            x = drawText(img, x, y, std::to_string(rng() % 100000), number, true, Smoothing::subpixel);
        drawText(img, x, y, ";", ident, true, Smoothing::subpixel);
    }
    return img;
}

// A desktop application in flat colours: title bar, tool bar, a side list with a selected
// row, panels with borders, buttons, square and round icons, labels.
inline RGBAImage flatUI(int w = 1920, int h = 1080) {
    RGBAImage img = blank(w, h, {0xF3, 0xF3, 0xF3});
    fillRect(img, 0, 0, w, 32, {0x2B, 0x57, 0x9A});
    drawText(img, 12, 8, "Brindle - Address book", {0xFF, 0xFF, 0xFF});
    fillRect(img, 0, 32, w, 72, {0xFA, 0xFA, 0xFA});
    fillRect(img, 0, 72, w, 73, {0xD0, 0xD0, 0xD0});
    const Colour icons[] = {{0xE8, 0x11, 0x23}, {0x10, 0x7C, 0x10}, {0xFF, 0xB9, 0x00}, {0x00, 0x78, 0xD4}};
    for (int i = 0; i < 12; ++i) {
        const Colour c = icons[i % 4];
        const int x = 12 + i * 40;
        if (i % 2)
            fillRect(img, x, 40, x + 24, 64, c);
        else
            for (int y = 0; y < 24; ++y)
                for (int dx = 0; dx < 24; ++dx)
                    if ((dx - 11.5) * (dx - 11.5) + (y - 11.5) * (y - 11.5) <= 144) fillRect(img, x + dx, 40 + y, x + dx + 1, 41 + y, c);
    }
    fillRect(img, 0, 73, 300, h, {0xEB, 0xEB, 0xEB});
    fillRect(img, 300, 73, 301, h, {0xD0, 0xD0, 0xD0});
    std::mt19937 rng(3);
    for (int row = 0; 80 + row * 28 < h; ++row) {
        const int y = 80 + row * 28;
        if (row == 3) fillRect(img, 0, y, 300, y + 28, {0xCC, 0xE4, 0xF7});
        fillRect(img, 12, y + 6, 28, y + 22, icons[row % 4]);
        drawText(img, 36, y + 6, prose(rng, 18 + rng() % 10), {0x1A, 0x1A, 0x1A});
    }
    for (int p = 0; p < 6; ++p) {
        const int x0 = 330 + (p % 3) * 520, y0 = 100 + (p / 3) * 460;
        fillRect(img, x0, y0, x0 + 490, y0 + 430, {0xC8, 0xC8, 0xC8});
        fillRect(img, x0 + 1, y0 + 1, x0 + 489, y0 + 429, {0xFF, 0xFF, 0xFF});
        drawText(img, x0 + 16, y0 + 14, prose(rng, 24), {0x1A, 0x1A, 0x1A});
        for (int l = 0; l < 8; ++l) drawText(img, x0 + 16, y0 + 50 + l * 26, prose(rng, 50), {0x55, 0x55, 0x55});
        for (int b = 0; b < 2; ++b) {
            const int bx = x0 + 250 + b * 115, by = y0 + 380;
            fillRect(img, bx, by, bx + 105, by + 32, b ? Colour{0x00, 0x5F, 0xB8} : Colour{0xAD, 0xAD, 0xAD});
            fillRect(img, bx + 1, by + 1, bx + 104, by + 31, b ? Colour{0x00, 0x78, 0xD4} : Colour{0xFD, 0xFD, 0xFD});
            drawText(img, bx + 24, by + 8, b ? "Connect" : "Cancel", b ? Colour{0xFF, 0xFF, 0xFF} : Colour{0x1A, 0x1A, 0x1A});
        }
    }
    return img;
}

// A wallpaper: a smooth diagonal blend of two colours under a soft radial glow.
inline RGBAImage gradient(int w = 1920, int h = 1080) {
    RGBAImage img;
    img.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t = (double(x) / w + double(y) / h) / 2;
            const double dx = (x - 0.7 * w) / w, dy = (y - 0.3 * h) / h;
            const double glow = 60 * std::exp(-(dx * dx + dy * dy) * 6);
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + 4 * x;
            p[0] = static_cast<std::uint8_t>(std::clamp(20 + 40 * t + glow, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(40 + 90 * t + glow * 0.8, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(90 + 120 * t + glow * 0.5, 0.0, 255.0));
            p[3] = 255;
        }
    return img;
}

// A wallpaper of soft overlapping waves: smooth, but changing by about a level per pixel, so
// few pixels repeat a neighbour.
inline RGBAImage waves(int w = 1920, int h = 1080) {
    RGBAImage img;
    img.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + 4 * x;
            const double u = x / 160.0, v = y / 220.0;
            p[0] = static_cast<std::uint8_t>(std::lround(120 + 90 * std::sin(u + 0.6 * v) + 30 * std::sin(2.1 * v - 0.4 * u)));
            p[1] = static_cast<std::uint8_t>(std::lround(100 + 70 * std::sin(0.7 * u - v + 1.3) + 25 * std::sin(1.7 * u)));
            p[2] = static_cast<std::uint8_t>(std::lround(150 + 80 * std::sin(0.5 * u + 1.2 * v + 2.1)));
            p[3] = 255;
        }
    return img;
}

// Photo-like: smooth shapes at several scales under per-pixel sensor noise.
inline RGBAImage photo(int w = 1920, int h = 1080, unsigned seed = 9) {
    std::mt19937 rng(seed);
    // Value noise on coarse lattices, bilinearly interpolated.
    auto lattice = [&](int cell) {
        const int lw = w / cell + 2, lh = h / cell + 2;
        std::vector<std::array<double, 3>> v(static_cast<std::size_t>(lw * lh));
        for (auto& c : v)
            for (auto& ch : c) ch = static_cast<double>(rng() % 256);
        return std::pair{lw, v};
    };
    const int cells[] = {240, 60, 12};
    std::vector<std::pair<int, std::vector<std::array<double, 3>>>> octaves;
    for (int c : cells) octaves.push_back(lattice(c));
    RGBAImage img;
    img.resize(w, h);
    std::normal_distribution<double> noise(0, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double ch[3] = {};
            double weight = 0.6;
            for (std::size_t o = 0; o < octaves.size(); ++o) {
                const int cell = cells[o];
                const auto& [lw, v] = octaves[o];
                const int cx = x / cell, cy = y / cell;
                const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
                for (int k = 0; k < 3; ++k) {
                    auto at = [&](int i, int j) { return v[static_cast<std::size_t>(j * lw + i)][static_cast<std::size_t>(k)]; };
                    const double top = at(cx, cy) * (1 - fx) + at(cx + 1, cy) * fx;
                    const double bottom = at(cx, cy + 1) * (1 - fx) + at(cx + 1, cy + 1) * fx;
                    ch[k] += weight * (top * (1 - fy) + bottom * fy);
                }
                weight = o == 0 ? 0.3 : 0.1;
            }
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + 4 * x;
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::clamp(ch[k] + noise(rng), 0.0, 255.0));
            p[3] = 255;
        }
    return img;
}


// A web page: a header bar, columns of prose, and two photos placed off the 128-pixel grid, so
// some tiles hold a photo's edge beside text.
inline RGBAImage webPage(int w = 1920, int h = 1080) {
    RGBAImage img = blank(w, h, {0xFF, 0xFF, 0xFF});
    fillRect(img, 0, 0, w, 56, {0x20, 0x21, 0x24});
    drawText(img, 24, 20, "News - Technology - Remote work", {0xE8, 0xEA, 0xED});
    const struct {
        int x, y, w, h;
        unsigned seed;
    } photos[] = {{700, 150, 600, 400, 21}, {200, 610, 420, 300, 22}};
    for (const auto& ph : photos) {
        const RGBAImage pic = photo(ph.w, ph.h, ph.seed);
        for (int y = 0; y < ph.h && ph.y + y < h; ++y)
            std::memcpy(img.pixels.data() + static_cast<std::size_t>(ph.y + y) * img.stride + 4 * ph.x,
                        pic.pixels.data() + static_cast<std::size_t>(y) * pic.stride,
                        4 * static_cast<std::size_t>(std::min(ph.w, w - ph.x)));
    }
    std::mt19937 rng(23);
    for (int y = 80; y + kGlyphHeight < h; y += kLineHeight) {
        const bool besideTop = y >= 140 && y < 560, besideBottom = y >= 600 && y < 920;
        if (!besideTop) drawText(img, 700, y, prose(rng, 80), {0x30, 0x30, 0x30});
        if (!besideBottom) drawText(img, 200, y, prose(rng, 60), {0x30, 0x30, 0x30});
        drawText(img, 1400, y, prose(rng, 60), {0x1A, 0x0D, 0xAB});
    }
    return img;
}

}  // namespace brindle::testing::screen
