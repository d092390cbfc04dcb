// Finding moves on a 1920 × 1080 desktop (a gradient with a panel, three terminals in a
// 6 × 13 font): a terminal scrolling a log, a window dragged over the gradient, and frames
// with no motion (typing, a photo repainted), with the damage a display would report and
// without. Each benchmark times single calls and reports their median and 90th percentile
// (median_us, p90_us) with what was found (moves, explained: the share of changed pixels the
// moves' destinations cover). Also the JPEG bytes of text patches, against the 12 bytes of a
// move, for the smallest move worth finding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/motion/find_moves.h"
#include "core/stream/tile_codec.h"

namespace {

using namespace brindle;
using namespace brindle::motion;
using brindle::stream::RGBAImage;

constexpr int kW = 1920, kH = 1080;
constexpr int kCellW = 6, kCellH = 13;

struct Colour {
    std::uint8_t r, g, b;
};

void fill(RGBAImage& img, const Rect& r, Colour c) {
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, img.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, img.width); ++x) {
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + x * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0xFF;
        }
}

void blit(const RGBAImage& from, const Rect& r, RGBAImage& to, int x, int y) {
    for (int sy = r.top; sy < r.bottom; ++sy)
        for (int sx = r.left; sx < r.right; ++sx) {
            const int tx = x + sx - r.left, ty = y + sy - r.top;
            if (tx < 0 || ty < 0 || tx >= to.width || ty >= to.height) continue;
            std::memcpy(to.pixels.data() + static_cast<std::size_t>(ty) * to.stride + tx * 4,
                        from.pixels.data() + static_cast<std::size_t>(sy) * from.stride + sx * 4, 4);
        }
}

// Glyphs made up from the character code, ink in rows 1..10 of the cell, as a fixed font's.
void drawText(RGBAImage& img, int x0, int y0, const std::string& text, Colour ink) {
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

std::string logLine(int n, int columns) {
    std::string s = "2026-12-16 12:" + std::to_string(10 + n / 600 % 50) + ":" + std::to_string(10 + n / 10 % 50) +
                    "." + std::to_string(100 + n % 900) + " worker[" + std::to_string(n % 7) + "] ";
    for (std::uint32_t v = static_cast<std::uint32_t>(n) * 2246822519u + 1; static_cast<int>(s.size()) < columns;) {
        v = v * 1664525u + 1013904223u;
        const int len = static_cast<int>(v >> 29);
        if (static_cast<int>(s.size()) + len > columns * 3 / 4 + static_cast<int>(v >> 26 & 15)) break;  // ragged ends
        for (int i = 0; i < len + 1; ++i) s += static_cast<char>('a' + ((v >> (i * 3)) + i * 7) % 26);
        s += ' ';
    }
    return s.substr(0, std::min<std::size_t>(s.size(), static_cast<std::size_t>(columns)));
}

// A terminal: border, scrollbar on the left as xterm draws it, text area.
struct Terminal {
    Rect text;
    Rect scrollbar() const { return {text.left - 16, text.top, text.left - 2, text.bottom}; }
    Rect frame() const { return {text.left - 18, text.top - 2, text.right + 2, text.bottom + 2}; }
};

// The thumb moves with every line, as it does while the scrollback fills.
void drawTerminal(RGBAImage& img, const Terminal& t, int firstLine) {
    fill(img, t.frame(), {200, 200, 200});
    fill(img, t.text, {255, 255, 255});
    const int rows = (t.text.bottom - t.text.top) / kCellH;
    const int columns = (t.text.right - t.text.left) / kCellW;
    for (int r = 0; r < rows; ++r)
        drawText(img, t.text.left, t.text.top + r * kCellH, logLine(firstLine + r, columns), {0, 0, 0});
    const Rect bar = t.scrollbar();
    fill(img, bar, {170, 170, 170});
    const int span = bar.bottom - bar.top;
    const int thumb = std::max(8, span * rows / (firstLine + rows));
    const int at = bar.top + (span - thumb) * (firstLine % 97) / 96;
    fill(img, {bar.left + 1, at, bar.right - 1, at + thumb}, {90, 90, 90});
}

RGBAImage desktopPicture() {
    RGBAImage img;
    img.resize(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + x * 4;
            p[0] = static_cast<std::uint8_t>(20 + x * 90 / kW + y * 40 / kH);
            p[1] = static_cast<std::uint8_t>(60 + y * 120 / kH);
            p[2] = static_cast<std::uint8_t>(140 + (x + y) * 100 / (kW + kH));
            p[3] = 0xFF;
        }
    fill(img, {0, kH - 28, kW, kH}, {40, 44, 52});  // the panel, with a few launchers
    for (int i = 0; i < 8; ++i)
        fill(img, {8 + i * 32, kH - 24, 28 + i * 32, kH - 4}, {static_cast<std::uint8_t>(80 + i * 20), 120, 160});
    return img;
}

// The scrolling terminal (110 × 36), the dragged one (80 × 24) and the one typed into.
const Terminal kScroller{{1160, 80, 1160 + 110 * kCellW, 80 + 36 * kCellH}};
const Terminal kTyped{{120, 60, 120 + 80 * kCellW, 60 + 24 * kCellH}};

RGBAImage desktop(int scrollerLine) {
    RGBAImage img = desktopPicture();
    drawTerminal(img, kScroller, scrollerLine);
    drawTerminal(img, kTyped, 0);
    return img;
}

// The dragged terminal alone, 494 × 316 with its border.
RGBAImage draggedWindow() {
    RGBAImage img;
    img.resize(80 * kCellW + 18 + 2, 24 * kCellH + 4);
    const Terminal t{{18, 2, 18 + 80 * kCellW, 2 + 24 * kCellH}};
    drawTerminal(img, t, 5000);
    return img;
}

struct Pair {
    RGBAImage prev, cur;
    std::vector<Rect> damage;
};

Rect bounds(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Writes more memory than the caches hold, so that the pictures come from memory.
void evictCaches() {
    static std::vector<std::uint8_t> junk(64 << 20);
    static std::uint8_t value = 0;
    std::memset(junk.data(), ++value, junk.size());
    benchmark::ClobberMemory();
}

// Times findMoves once per iteration and reports the median and the 90th percentile. Warm:
// the pictures are in the caches, as right after the loop compared them; cold: they are not.
void timeFind(benchmark::State& state, const Pair& p, bool withDamage, bool cold = false) {
    const std::optional<std::vector<Rect>> damage = withDamage ? std::optional(p.damage) : std::nullopt;
    std::vector<double> times;
    std::vector<Move> moves;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evictCaches();
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        moves = findMoves(p.prev, p.cur, damage);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(moves.data());
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["p90_us"] = times[times.size() * 9 / 10];
    state.counters["moves"] = static_cast<double>(moves.size());
    // How much of what changed the moves explain.
    long changed = 0, covered = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * p.cur.stride + x * 4;
            if (std::memcmp(&p.prev.pixels[at], &p.cur.pixels[at], 4) == 0) continue;
            ++changed;
            covered += std::any_of(moves.begin(), moves.end(), [&](const Move& m) {
                const Rect d = m.dst();
                return x >= d.left && x < d.right && y >= d.top && y < d.bottom;
            });
        }
    state.counters["explained"] = changed ? double(covered) / double(changed) : 0.0;
}

// Lines scrolled: the text area moved up by 13 px a line, new lines at the bottom.
void BM_Scroll(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    static std::vector<std::optional<Pair>> pairs(8);
    auto& p = pairs[static_cast<std::size_t>(lines)];
    if (!p) {
        p = Pair{desktop(4000), desktop(4000 + lines), {}};
        p->damage = {bounds(kScroller.scrollbar(), kScroller.text)};
    }
    timeFind(state, *p, state.range(1) != 0, state.range(2) != 0);
}
BENCHMARK(BM_Scroll)
    ->ArgNames({"lines", "damage", "cold"})
    ->ArgsProduct({{1, 2, 3, 5}, {1}, {0}})
    ->Args({3, 0, 0})
    ->Args({3, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// The 80 × 24 terminal moved by (dx, dy) over the gradient; the display copies it and
// repaints the desktop it uncovered.
void BM_Drag(benchmark::State& state) {
    const int dx = static_cast<int>(state.range(0)), dy = static_cast<int>(state.range(1));
    const RGBAImage win = draggedWindow();
    const Rect whole{0, 0, win.width, win.height};
    const Rect from{700, 560, 700 + win.width, 560 + win.height};
    Pair p{desktop(4000), desktop(4000), {}};
    blit(win, whole, p.prev, from.left, from.top);
    blit(win, whole, p.cur, from.left + dx, from.top + dy);
    p.damage = {from, {from.left + dx, from.top + dy, from.right + dx, from.bottom + dy}};
    timeFind(state, p, state.range(2) != 0, state.range(3) != 0);
}
BENCHMARK(BM_Drag)
    ->ArgNames({"dx", "dy", "damage", "cold"})
    ->Args({10, -2, 1, 0})
    ->Args({-20, -4, 1, 0})
    ->Args({10, 58, 1, 0})
    ->Args({10, -2, 0, 0})
    ->Args({10, -2, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// A character typed into the other terminal, with the cursor moved on.
void BM_Typing(benchmark::State& state) {
    Pair p{desktop(4000), desktop(4000), {}};
    const int x = kTyped.text.left + 30 * kCellW, y = kTyped.text.top + 23 * kCellH;
    fill(p.prev, {x, y, x + kCellW, y + kCellH}, {0, 0, 0});  // the cursor block
    fill(p.cur, {x, y, x + kCellW, y + kCellH}, {255, 255, 255});
    drawText(p.cur, x, y, "k", {0, 0, 0});
    fill(p.cur, {x + kCellW, y, x + 2 * kCellW, y + kCellH}, {0, 0, 0});
    p.damage = {{x, y, x + 2 * kCellW, y + kCellH}};
    timeFind(state, p, state.range(0) != 0);
}
BENCHMARK(BM_Typing)->ArgNames({"damage"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A photo-like picture: smooth shapes with grain.
RGBAImage photo(int w, int h, double phase, unsigned seed) {
    std::mt19937 rng(seed);
    RGBAImage img;
    img.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + x * 4;
            const double v = std::sin((x + phase) / 37.0) * std::cos((y - phase) / 23.0);
            const int grain = static_cast<int>(rng() % 9) - 4;
            p[0] = static_cast<std::uint8_t>(std::clamp(128 + static_cast<int>(90 * v) + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(100 + static_cast<int>(60 * v * v) + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(90 + static_cast<int>(x * 80 / w) + grain, 0, 255));
            p[3] = 0xFF;
        }
    return img;
}

// A 640 × 360 video-like region repainted with the next picture.
void BM_Photo(benchmark::State& state) {
    const Rect at{400, 500, 1040, 860};
    Pair p{desktop(4000), desktop(4000), {at}};
    blit(photo(640, 360, 0, 1), {0, 0, 640, 360}, p.prev, at.left, at.top);
    blit(photo(640, 360, 6, 2), {0, 0, 640, 360}, p.cur, at.left, at.top);
    timeFind(state, p, state.range(0) != 0, state.range(1) != 0);
}
BENCHMARK(BM_Photo)
    ->ArgNames({"damage", "cold"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The whole screen repainted (a full-screen video): the largest region there is.
void BM_FullScreenVideo(benchmark::State& state) {
    Pair p{photo(kW, kH, 0, 1), photo(kW, kH, 6, 2), {{0, 0, kW, kH}}};
    timeFind(state, p, true);
}
BENCHMARK(BM_FullScreenVideo)->Unit(benchmark::kMicrosecond);

// JPEG bytes at the loop's default quality of a w × h patch of the scrolling terminal's text.
void BM_TextPatchJpeg(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const RGBAImage img = desktop(4000);
    const Rect r{kScroller.text.left + 60, kScroller.text.top + 100, kScroller.text.left + 60 + w,
                 kScroller.text.top + 100 + h};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto jpeg = stream::encodeJPEG(img.sub(r), 85);
        bytes = jpeg ? jpeg->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TextPatchJpeg)
    ->ArgNames({"w", "h"})
    ->Args({32, 8})
    ->Args({64, 16})
    ->Args({128, 32})
    ->Args({128, 128})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
