/*
 * Checks that findMoves, given two pictures of a desktop, returns rectangles that really moved and
 * nothing that merely looks alike. Small builders paint a before and an after picture into a
 * Scene, together with the damaged areas and the place where the motion should land. Each scene is
 * searched twice, with the damage as a hint and without it. expectSound then tests what must hold
 * for any answer, and explained measures how much of the expected change the moves account for. A
 * scene with an empty expected area must give no moves at all.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/motion/find_moves.h"
#include "core/motion/moves.h"
#include "core/motion/pictures.h"

namespace brindle {
namespace {

using namespace brindle::motion;
using namespace brindle::testing;

constexpr int kW = 640, kH = 400;

const std::uint8_t* px(const RGBAImage& img, int x, int y) {
    return img.pixels.data() + static_cast<std::size_t>(y) * img.stride + x * 4;
}
bool samePixel(const RGBAImage& a, int ax, int ay, const RGBAImage& b, int bx, int by) {
    // All four bytes are compared, so a difference in alpha alone already makes two pixels differ.
    return std::memcmp(px(a, ax, ay), px(b, bx, by), 4) == 0;
}
bool inside(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
bool meets(const Rect& a, const Rect& b) {
    // Edges are half-open: rectangles that only touch do not meet, and an empty one meets nothing.
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// What every answer must be, whatever the pictures: big enough, inside the frame, apart, and
// exact once applied in order to the previous picture.
void expectSound(const RGBAImage& prev, const RGBAImage& cur, const std::vector<Move>& moves,
                 const MoveLimits& limits = {}) {
    const Rect frame{0, 0, cur.width, cur.height};
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const Move& m = moves[i];
        SCOPED_TRACE("move " + std::to_string(i));
        const Rect d = m.dst();
        EXPECT_GE(m.src.right - m.src.left, limits.minWidth);
        EXPECT_GE(m.src.bottom - m.src.top, limits.minHeight);
        EXPECT_TRUE(m.src.left >= 0 && m.src.top >= 0 && m.src.right <= frame.right && m.src.bottom <= frame.bottom);
        EXPECT_TRUE(d.left >= 0 && d.top >= 0 && d.right <= frame.right && d.bottom <= frame.bottom);
        // Only earlier moves are compared. A source may overlap its own destination, or one
        // written later, but reading an earlier destination would copy pixels that are no longer
        // those of prev.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(meets(d, moves[j].dst())) << "destinations " << j << " and " << i << " overlap";
            EXPECT_FALSE(meets(m.src, moves[j].dst())) << "source " << i << " reads destination " << j;
        }
    }
    RGBAImage applied = prev;
    applyMoves(applied, moves);
    for (const Move& m : moves) {
        const Rect d = m.dst();
        bool changed = false;
        for (int y = d.top; y < d.bottom; ++y)
            for (int x = d.left; x < d.right; ++x) {
                // A failed ASSERT leaves only this helper, not the test that called it, so the
                // caller's own checks still run afterwards.
                ASSERT_TRUE(samePixel(applied, x, y, cur, x, y)) << "at " << x << "," << y;
                changed = changed || !samePixel(prev, x, y, cur, x, y);
            }
        // A move between areas that already looked the same would pass the exactness check yet be
        // useless, so at least one destination pixel must differ between prev and cur.
        EXPECT_TRUE(changed) << "a move that changes nothing";
    }
}

// The part of the pixels that changed inside `expected` which the moves' destinations cover.
double explained(const RGBAImage& prev, const RGBAImage& cur, const std::vector<Move>& moves, const Rect& expected) {
    long changed = 0, covered = 0;
    for (int y = expected.top; y < expected.bottom; ++y)
        for (int x = expected.left; x < expected.right; ++x) {
            // Pixels that look the same before and after need no explaining. Counting them would
            // lower the share for flat background that a move has no reason to cover.
            if (samePixel(prev, x, y, cur, x, y)) continue;
            ++changed;
            covered += std::any_of(moves.begin(), moves.end(), [&](const Move& m) { return inside(m.dst(), x, y); });
        }
    // With no changed pixel there is nothing to explain, which counts as fully explained and also
    // avoids dividing by zero.
    return changed == 0 ? 1.0 : double(covered) / double(changed);
}

// --- scenes ----------------------------------------------------------------------------------

struct Scene {
    RGBAImage prev, cur;
    std::vector<Rect> damage;  // what the display would report
    Rect expected;             // where the motion lands; empty: there is none
    double coverage = 0.9;     // of its changed pixels that the moves must explain
};

RGBAImage desktop() {
    RGBAImage img = gradientImage(kW, kH);
    fill(img, {0, 0, kW, 24}, {60, 60, 70});  // a panel
    return img;
}

std::vector<std::string> logLines(int count, int columns) {
    std::vector<std::string> lines;
    for (int n = 0; n < count; ++n) lines.push_back(logLine(n, columns));
    return lines;
}

// A terminal window: a static border, a text area scrolled `scroll` pixels into `lines` and
// a scrollbar whose thumb follows.
constexpr Rect kText{72, 48, 72 + 50 * kCellW, 48 + 20 * kCellH};
constexpr Rect kScrollbar{kText.right + 2, kText.top, kText.right + 14, kText.bottom};
constexpr Rect kTerminal{kText.left - 8, kText.top - 8, kScrollbar.right + 6, kText.bottom + 8};

void drawTerminalWindow(RGBAImage& img, const std::vector<std::string>& lines, int scroll) {
    fill(img, kTerminal, {190, 190, 190});
    RGBAImage all;
    // The sheet holds every line plus one empty text area below them, because blit does not clip
    // its source. With 80 lines it is 80 * 13 + 260 = 1300 rows high, so any scroll from 0 to 1040
    // stays inside.
    all.resize(kText.right - kText.left, static_cast<int>(lines.size()) * kCellH + (kText.bottom - kText.top));
    fill(all, {0, 0, all.width, all.height}, {16, 16, 16});
    for (std::size_t n = 0; n < lines.size(); ++n)
        drawText(all, 0, static_cast<int>(n) * kCellH, lines[n], {200, 200, 200});
    blit(all, {0, scroll, all.width, scroll + kText.bottom - kText.top}, img, kText.left, kText.top);
    fill(img, kScrollbar, {120, 120, 120});
    // The thumb goes down while the text goes up, and far more slowly: a scroll of 13 moves it by
    // 13 / 8 = 1 pixel. No single move can therefore explain the whole damaged area.
    const int thumb = kScrollbar.top + scroll / 8;
    fill(img, {kScrollbar.left + 2, thumb, kScrollbar.right - 2, thumb + 40}, {230, 230, 230});
}

Scene scrolled(int from, int to, std::vector<std::string> lines = logLines(80, 50)) {
    Scene s{desktop(), desktop(), {}, {}};
    drawTerminalWindow(s.prev, lines, from);
    drawTerminalWindow(s.cur, lines, to);
    s.damage = {{kText.left, kText.top, kScrollbar.right, kText.bottom}};
    // The strip that scrolls into view was not on screen before, so it is left out of the expected
    // area. Going from 0 to 13 drops the lowest 13 rows; going from 130 to 117 gives up = -13 and
    // drops the top 13.
    const int up = to - from;
    s.expected = up > 0 ? Rect{kText.left, kText.top, kText.right, kText.bottom - up}
                        : Rect{kText.left, kText.top - up, kText.right, kText.bottom};
    return s;
}

// An xterm-like window with a few lines of text on it.
RGBAImage window(int w, int h) {
    RGBAImage img;
    img.resize(w, h);
    fill(img, {0, 0, w, h}, {40, 40, 120});
    fill(img, {2, 2, w - 2, h - 2}, {250, 250, 240});
    for (int r = 0; r < (h - 8) / kCellH; ++r)
        if (r % 4 != 3) drawText(img, 4, 4 + r * kCellH, logLine(r * 7 + 3, (w - 8) / kCellW), {10, 10, 10});
    return img;
}

Scene dragged(Rect at, int dx, int dy) {
    const RGBAImage win = window(at.right - at.left, at.bottom - at.top);
    const Rect whole{0, 0, win.width, win.height};
    Scene s{desktop(), desktop(), {}, {}};
    blit(win, whole, s.prev, at.left, at.top);
    blit(win, whole, s.cur, at.left + dx, at.top + dy);
    // The expected area below needs both ends of the motion on screen. A window at x = 560 to 720
    // dragged by -40 lands on 520 to 680, but only 520 to 600 counts, since columns from 640 on
    // were never visible.
    const Rect to{at.left + dx, at.top + dy, at.right + dx, at.bottom + dy};
    s.damage = {at, to};
    // Only what was on screen before and is on screen now moved.
    s.expected = {std::max({to.left, 0, dx}), std::max({to.top, 0, dy}), std::min({to.right, kW, kW + dx}),
                  std::min({to.bottom, kH, kH + dy})};
    return s;
}

// Scenes where nothing moved.
constexpr Rect kPhoto{300, 150, 500, 270};

Scene typed() {
    Scene s{desktop(), desktop(), {}, {}};
    drawTerminalWindow(s.prev, logLines(80, 50), 0);
    s.cur = s.prev;
    // Column 12 of the last visible row. Only ink is drawn, over the letter already there, so the
    // change stays within one cell.
    const int x = kText.left + 12 * kCellW, y = kText.top + 19 * kCellH;
    drawText(s.cur, x, y, "x", {200, 200, 200});
    s.damage = {{x, y, x + kCellW, y + kCellH}};
    return s;
}

// A photo region repainted from `next`, whose columns from `shift` on take its place.
Scene repainted(const RGBAImage& first, const RGBAImage& next, int shift) {
    Scene s{desktop(), desktop(), {kPhoto}, {}};
    // `next` must be at least shift + w wide, since blit reads it unclipped. A shift of 6 needs
    // 206 columns, which the 220 wide photo below has.
    const int w = kPhoto.right - kPhoto.left, h = kPhoto.bottom - kPhoto.top;
    blit(first, {0, 0, w, h}, s.prev, kPhoto.left, kPhoto.top);
    blit(next, {shift, 0, shift + w, h}, s.cur, kPhoto.left, kPhoto.top);
    return s;
}

Scene photoMovedInexactly() {
    const RGBAImage photo = noiseImage(220, 120, 1);
    RGBAImage decoded = photo;
    // Flipping the lowest bit changes every byte by one, so the shifted photo looks the same to
    // the eye but no pixel equals the one it came from.
    for (auto& b : decoded.pixels) b = static_cast<std::uint8_t>(b ^ 1);
    return repainted(photo, decoded, 6);
}

Scene gradientBrightened() {
    Scene s{desktop(), desktop(), {kPhoto}, {}};
    for (int y = kPhoto.top; y < kPhoto.bottom; ++y)
        for (int x = kPhoto.left; x < kPhoto.right; ++x)
            s.cur.pixels[static_cast<std::size_t>(y) * s.cur.stride + x * 4] += 9;
    return s;
}

TEST(FindMoves, FindsScrollsAndDragsAndOnlyExactOnes) {
    const struct {
        const char* name;
        std::function<Scene()> make;
    } cases[] = {
        {"scroll up a line", [] { return scrolled(0, 13); }},
        {"scroll up two lines", [] { return scrolled(26, 52); }},
        {"jump scroll of five lines", [] { return scrolled(13, 78); }},
        {"scroll up by pixels", [] { return scrolled(100, 107); }},
        {"scroll down a line", [] { return scrolled(130, 117); }},
        {"scroll down three lines", [] { return scrolled(130, 91); }},
        {"window dragged up and right", [] { return dragged({200, 150, 360, 250}, 12, -4); }},
        {"window dragged up and left", [] { return dragged({200, 150, 360, 250}, -20, -4); }},
        {"window wrapped to further down", [] { return dragged({200, 150, 360, 250}, 10, 58); }},
        {"window dragged past the right edge", [] { return dragged({520, 150, 680, 250}, 30, -2); }},
        {"window dragged in from the right edge", [] { return dragged({560, 150, 720, 250}, -40, 2); }},
        {"window dragged past the bottom edge", [] { return dragged({240, 340, 400, 440}, -10, 20); }},
        {"one pixel differs from the moved window",
         [] {
             Scene s = dragged({200, 150, 360, 250}, 12, -4);
             fill(s.cur, {290, 200, 291, 201}, {255, 0, 0});
             return s;
         }},
        {"one pixel differs in every other row of the moved window",
         [] {
             Scene s = dragged({200, 150, 360, 250}, 12, -4);
             // One spoiled pixel in every second row leaves no run of intact full-width rows
             // taller than one. Its column changes with the row: for y = 146 it is 212 + 5402 %
             // 160 = 334.
             for (int y = 146; y < 246; y += 2)
                 fill(s.cur, {212 + (y * 37) % 160, y, 213 + (y * 37) % 160, y + 1}, {255, 0, 0});
             s.coverage = 0;  // nothing big and exact is left; only soundness counts
             return s;
         }},
        {"blank lines between the text",
         [] {
             std::vector<std::string> lines = logLines(80, 50);
             // Two of three lines become blank. Blank rows match each other at many shifts, so the
             // right one has to come from the text lines between them.
             for (std::size_t i = 0; i < lines.size(); ++i)
                 if (i % 3 != 0) lines[i] = std::string(50, ' ');
             return scrolled(0, 13, lines);
         }},
        {"every line the same",
         [] {
             // Scrolling equal lines by exactly one line height leaves the text as it was; what
             // differs between the two pictures is the scrollbar thumb.
             Scene s = scrolled(0, 13, std::vector<std::string>(80, "==== the same line again, and again ===="));
             s.coverage = 0;  // any shift by whole lines is as true as another
             return s;
         }},
        {"typing a character", typed},
        {"a photo repainted with another",
         [] { return repainted(noiseImage(200, 120, 1), noiseImage(200, 120, 2), 0); }},
        {"a photo that moved but not exactly", photoMovedInexactly},
        {"a gradient brightened", gradientBrightened},
    };
    for (const auto& c : cases) {
        const Scene s = c.make();
        for (const bool withDamage : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withDamage ? ", with damage" : ", from tiles"));
            // Without a value findMoves has to locate the changes itself. That is not the same as
            // an empty list, which says that nothing changed.
            const auto damage = withDamage ? std::optional<std::vector<Rect>>(s.damage) : std::nullopt;
            const std::vector<Move> moves = findMoves(s.prev, s.cur, damage);
            expectSound(s.prev, s.cur, moves);
            if (s.expected.right <= s.expected.left) {
                EXPECT_TRUE(moves.empty()) << moves.size() << " moves where nothing moved";
            } else {
                EXPECT_GE(explained(s.prev, s.cur, moves, s.expected), s.coverage);
            }
        }
    }
}

TEST(FindMoves, FindsAScrollAndADragInOneFrame) {
    Scene s = scrolled(13, 39);
    const RGBAImage win = window(160, 100);
    blit(win, {0, 0, 160, 100}, s.prev, 440, 250);
    blit(win, {0, 0, 160, 100}, s.cur, 450, 248);
    // One rectangle around both places of the window: x from 440 to 450 + 160 = 610, y from 248 to
    // 250 + 100 = 350.
    s.damage.push_back({440, 248, 610, 350});
    for (const auto& damage : {std::optional<std::vector<Rect>>(s.damage), std::optional<std::vector<Rect>>()}) {
        const std::vector<Move> moves = findMoves(s.prev, s.cur, damage);
        expectSound(s.prev, s.cur, moves);
        EXPECT_GE(explained(s.prev, s.cur, moves, s.expected), 0.9);
        EXPECT_GE(explained(s.prev, s.cur, moves, {450, 248, 610, 348}), 0.9);
    }
}

TEST(FindMoves, KeepsToItsLimitsAndItsHints) {
    const Scene drag = dragged({200, 150, 360, 250}, 12, -4);
    const Scene small = dragged({200, 150, 250, 180}, 12, -4);  // 50 × 30
    // Soundness is checked against the limits passed in, so a move smaller than a lowered minimum
    // would still be caught.
    auto count = [](const Scene& s, const MoveLimits& l, std::optional<std::vector<Rect>> damage) {
        const std::vector<Move> moves = findMoves(s.prev, s.cur, damage, l);
        expectSound(s.prev, s.cur, moves, l);
        return moves.size();
    };
    MoveLimits narrow;
    narrow.minWidth = 32;
    MoveLimits none;
    none.maxMoves = 0;
    EXPECT_EQ(count(small, {}, small.damage), 0u) << "smaller than the least move";
    // Lowering the least width alone lets the window in, so its height of 30 was not what kept it
    // out.
    EXPECT_GE(count(small, narrow, small.damage), 1u);
    EXPECT_EQ(count(drag, none, drag.damage), 0u);
    // Only where the damage says the screen changed.
    EXPECT_EQ(count(drag, {}, std::vector<Rect>{}), 0u);
    // The window moves within x = 200 to 372 and y = 146 to 250, so this hint misses it
    // altogether, while the next one covers the whole frame.
    EXPECT_EQ(count(drag, {}, std::vector<Rect>{{0, 0, 100, 100}}), 0u);
    EXPECT_GE(count(drag, {}, std::vector<Rect>{{0, 0, kW, kH}}), 1u);

    RGBAImage other = drag.cur;
    other.resize(kW, kH - 1);
    EXPECT_TRUE(findMoves(drag.prev, other, std::nullopt).empty()) << "pictures of different sizes";
    EXPECT_TRUE(findMoves(RGBAImage{}, RGBAImage{}, std::nullopt).empty());
}

}  // namespace
}  // namespace brindle
