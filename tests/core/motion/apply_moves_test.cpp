/*
 * Checks that applyMoves copies rectangles within a picture as if each move read a snapshot taken
 * just before it. For every case two equal noise images are changed, one by applyMoves and one by
 * the slow referenceApply, and their pixels must come out equal. The other tests run the same
 * moves over a BGRA frame and turn a move into its protocol record and back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/motion/moves.h"
#include "support/codec_images.h"

namespace brindle {
namespace {

using namespace brindle::motion;
using namespace brindle::testing;

// Each move read pixel by pixel from a snapshot taken just before it.
void referenceApply(RGBAImage& img, const std::vector<Move>& moves) {
    for (const Move& m : moves) {
        // Reads come from this copy while writes go to img, so an overlapping source is never read
        // after being overwritten. The copy is taken anew for each move, which lets a later move
        // see what earlier ones wrote.
        const RGBAImage before = img;
        for (int y = m.src.top; y < m.src.bottom; ++y)
            for (int x = m.src.left; x < m.src.right; ++x) {
                const int tx = x + m.dx, ty = y + m.dy;
                // Clipping is per pixel and needs both ends inside. In a 64 × 48 picture, a source
                // from x = 50 to 80 with dx = -20 copies only columns 50 to 63, which land on 30
                // to 43.
                if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
                if (tx < 0 || ty < 0 || tx >= img.width || ty >= img.height) continue;
                for (int c = 0; c < 4; ++c)
                    img.pixels[static_cast<std::size_t>(ty) * img.stride + tx * 4 + c] =
                        before.pixels[static_cast<std::size_t>(y) * img.stride + x * 4 + c];
            }
    }
}

TEST(ApplyMoves, EachMoveReadsThePictureAsItWasBeforeIt) {
    const struct {
        const char* name;
        std::vector<Move> moves;
    } cases[] = {
        {"down and right, overlapping", {{{10, 10, 50, 40}, 3, 5}}},
        {"up and left, overlapping", {{{10, 10, 50, 40}, -3, -5}}},
        {"right within the same rows", {{{0, 0, 60, 48}, 1, 0}}},
        {"left within the same rows", {{{1, 0, 64, 48}, -1, 0}}},
        {"one row down", {{{0, 0, 64, 47}, 0, 1}}},
        {"one row up, like a scroll", {{{0, 1, 64, 48}, 0, -1}}},
        {"apart", {{{0, 0, 20, 20}, 40, 25}}},
        {"standing still", {{{5, 5, 30, 30}, 0, 0}}},
        {"the second reads what the first wrote", {{{0, 0, 16, 16}, 30, 0}, {{30, 0, 46, 16}, 0, 20}}},
        {"the second overwrites the first", {{{0, 0, 16, 16}, 30, 30}, {{40, 0, 64, 24}, -8, 28}}},
        {"partly outside: only what has both ends inside", {{{50, 40, 80, 60}, -20, -30}, {{-10, -5, 20, 10}, 30, 30}}},
        {"wholly outside", {{{100, 100, 120, 120}, -10, -10}, {{0, 0, 10, 10}, 70, 0}}},
        {"empty", {{{10, 10, 10, 20}, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RGBAImage got = noiseImage(64, 48);
        RGBAImage want = got;
        applyMoves(got, c.moves);
        referenceApply(want, c.moves);
        EXPECT_EQ(got.pixels, want.pixels);
    }
}

TEST(ApplyMoves, ABgraCanvasMovesTheSameBytes) {
    const RGBAImage img = noiseImage(40, 30, 3);
    RemoteFrame frame{40, 30, img.pixels};
    RGBAImage rgba = img;
    // The second move reads rows that the first has just written, so the order of the moves counts
    // here as well.
    const std::vector<Move> moves = {{{2, 3, 30, 20}, 5, 7}, {{0, 10, 40, 30}, 0, -10}};
    applyMoves(frame, moves);
    applyMoves(rgba, moves);
    EXPECT_EQ(frame.BGRA, rgba.pixels);

    // A frame whose bytes do not fill its size is left alone.
    RemoteFrame broken{40, 30, Bytes(100, 1)};
    applyMoves(broken, moves);
    EXPECT_EQ(broken.BGRA, Bytes(100, 1));
}

TEST(ApplyMoves, RecordsNameSourceCornerSizeAndDestination) {
    // A move holds edges and a shift, a record a size and a target corner: 164 - 100 = 64 wide,
    // 232 - 200 = 32 high, landing at 100 - 30 = 70 and 200 + 7 = 207.
    const Move m{{100, 200, 164, 232}, -30, 7};
    const protocol::MoveRecord r = toRecord(m);
    EXPECT_EQ(r, (protocol::MoveRecord{100, 200, 64, 32, 70, 207}));
    EXPECT_EQ(fromRecord(r), m);
    EXPECT_EQ(m.dst(), (Rect{70, 207, 134, 239}));
}

}  // namespace
}  // namespace brindle
