/*
 * Exercises the path of a screen picture from change detection through JPEG encoding and the
 * binary payload to decoding and drawing. Comparing two pictures gives the changed rectangles,
 * encodeTiles turns rectangles into JPEGs, the payload functions pack and parse them, and
 * decodeRemoteJPEG and blitBGRA put the pixels back. The steps are tested separately, with
 * generated pictures as input. The size limits get cases on both sides of the edge, since the
 * decoder has to cope with data from the other end of a connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include "core/stream/frame_diff.h"
#include "core/stream/tile_codec.h"
#include "core/protocol/tile_payload.h"
#include "support/codec_images.h"

namespace brindle {
namespace {

using namespace brindle::stream;
using namespace brindle::protocol;

using namespace testing;

// Given as the size limit, it keeps encodeJPEG from ever stepping the quality down.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// --- payload layout ------------------------------------------------------------------------

TEST(TilePayload, MarshalledPayloadsParseBackExactly) {
    const std::vector<EncodedTile> tiles = {{0, 0, 128, 128, Bytes{1, 2, 3}}, {256, 64, 44, 136, Bytes(300, 9)}};
    const Bytes payload = marshalBinaryTiles(300, 200, tiles);
    // The payload starts with 7 bytes: one for the kind, then two each for width, height and tile
    // count. Each tile adds 12 bytes in front of its JPEG data.
    EXPECT_EQ(payload.size(), 7u + (12 + 3) + (12 + 300));
    auto parsed = parseBinaryTiles(payload);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->width, 300);
    EXPECT_EQ(parsed->height, 200);
    // ASSERT and not EXPECT, because the loop below indexes the parsed tiles by the original
    // count.
    ASSERT_EQ(parsed->tiles.size(), tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TileView& t = parsed->tiles[i];
        EXPECT_EQ(EncodedTile(t.x, t.y, t.w, t.h, Bytes(t.jpeg.begin(), t.jpeg.end())), tiles[i]);
    }

    // Numbers are stored low byte first: 300 is 0x012C and goes out as 2C 01. Without tiles only
    // the header is left, with a count of zero.
    EXPECT_EQ(marshalBinaryTiles(300, 200, {}), (Bytes{2, 0x2C, 0x01, 0xC8, 0x00, 0, 0}));

    const Bytes frame = marshalBinaryJPEG(1920, 1080, Bytes{0xFF, 0xD8, 0xFF});
    // A whole frame has kind 1 and no length field; the JPEG runs to the end of the payload. 1920
    // is 0x0780 and 1080 is 0x0438.
    EXPECT_EQ(frame, (Bytes{1, 0x80, 0x07, 0x38, 0x04, 0xFF, 0xD8, 0xFF}));
    auto whole = parseBinaryJPEG(frame);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 1920);
    EXPECT_EQ(whole->height, 1080);
    EXPECT_EQ(Bytes(whole->jpeg.begin(), whole->jpeg.end()), (Bytes{0xFF, 0xD8, 0xFF}));
}

TEST(TilePayload, LimitsAreInclusive) {
    // The largest tile count, each record the smallest possible, across a largest frame.
    std::vector<EncodedTile> many;
    // Lays the tiles out as a grid of 64 by 64 single pixels, so no two share a place, with one
    // byte of JPEG data each.
    for (int i = 0; i < 4096; ++i) many.push_back({i % 64, i / 64, 1, 1, Bytes{0xFF}});
    auto parsed = parseBinaryTiles(marshalBinaryTiles(8192, 8192, many));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->tiles.size(), 4096u);

    // A tile exactly filling the frame with a JPEG of exactly the largest length.
    auto big = parseBinaryTiles(
        marshalBinaryTiles(8192, 8192, std::vector<EncodedTile>{{0, 0, 8192, 8192, Bytes(kMaxJpegSize, 1)}}));
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(big->tiles[0].jpeg.size(), kMaxJpegSize);

    // The whole-frame parser accepts the same largest sides and JPEG length.
    EXPECT_TRUE(parseBinaryJPEG(marshalBinaryJPEG(8192, 8192, Bytes(kMaxJpegSize, 1))));
}

// --- JPEG encoding -------------------------------------------------------------------------

TEST(EncodeJPEG, QualityIsKeptBetween52And95) {
    // The values at both limits and outside them, plus one in the middle that must pass through
    // unchanged.
    const struct {
        int asked, used;
    } cases[] = {{-5, 52}, {30, 52}, {52, 52}, {75, 75}, {95, 95}, {100, 95}};
    for (const auto& c : cases) EXPECT_EQ(clampJPEGQuality(c.asked), c.used) << c.asked;

    // JPEG output is deterministic, so equal bytes mean equal settings.
    const RGBAImage img = noiseImage(64, 48);
    EXPECT_EQ(encodeJPEG(img.view(), 30), encodeJPEG(img.view(), 52));
    EXPECT_EQ(encodeJPEG(img.view(), 100), encodeJPEG(img.view(), 95));
    // Guards the two checks above: if the quality had no effect at all, they would pass as well.
    EXPECT_NE(encodeJPEG(img.view(), 52), encodeJPEG(img.view(), 95));
}

// When the result is larger than the limit, the quality drops by ten and the picture is encoded
// again, as long as the quality just used was above 52.
TEST(EncodeJPEG, TooLargeResultIsEncodedAgainTenStepsLower) {
    const RGBAImage img = noiseImage(96, 64);
    // Steps may go below the quality a caller can ask for, so the references come from the
    // codec called directly; where both can, they agree.
    std::map<int, Bytes> at;
    // Covers every quality the cases can end on. The lowest is 43, reached by one step from 53.
    for (int q = 35; q <= 95; ++q) at[q] = bareJpeg(img, q);
    EXPECT_EQ(*encodeJPEG(img.view(), 52, kNoLimit), at[52]);
    EXPECT_EQ(*encodeJPEG(img.view(), 95, kNoLimit), at[95]);
    // The limits below are taken from these sizes. A limit of exactly the size at 75 only leads to
    // 75 if 85 and 95 are both larger.
    for (int q = 45; q < 95; q += 10) ASSERT_LT(at[q].size(), at[q + 10].size()) << "noise shrinks as quality drops";

    const struct {
        // With a limit of 0 from 95, the steps are 85, 75, 65, 55 and 45. The step from 55 is
        // still allowed because 55 is above 52, and 45 ends the ladder. From 52 there is no step
        // at all. Even then the last result is returned although it is too large; it is not an
        // error.
        const char* name;
        int quality;
        std::size_t limit;
        int expected;
    } cases[] = {
        {"fits at once", 95, at[95].size(), 95},
        {"fits after two steps", 95, at[75].size(), 75},
        {"just too large at 75", 95, at[75].size() - 1, 65},
        {"never fits: last step is below the minimum", 95, 0, 45},
        {"from the minimum no retry", 52, 0, 52},
        {"clamped before stepping", 30, 0, 52},
        {"one step from 60", 60, 0, 50},
        {"one step from 53", 53, 0, 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = encodeJPEG(img.view(), c.quality, c.limit);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, at[c.expected]);
    }
}

TEST(EncodeJPEG, NoisyLargeScreenIsBroughtUnderFiveMebibytes) {
    const RGBAImage img = noiseImage(2400, 2400);
    // No limit is passed, so this tests the default one, which is kMaxJpegSize.
    auto got = encodeJPEG(img.view(), 95);
    ASSERT_TRUE(got) << got.error().message();

    // The first step down the ladder that fits is what comes back.
    int q = 95;
    Bytes expected = bareJpeg(img, q);
    ASSERT_GT(expected.size(), kMaxJpegSize) << "the picture must be too large at full quality";
    // Repeats the encoder's rule with the bare codec: stop at the first result that fits, or once
    // the quality is 52 or lower.
    while (expected.size() > kMaxJpegSize && q > 52) {
        q -= 10;
        expected = bareJpeg(img, q);
    }
    EXPECT_EQ(*got, expected) << "expected quality " << q;
    EXPECT_LE(got->size(), kMaxJpegSize);
}

TEST(EncodeJPEG, DecodesBackCloseToTheOriginal) {
    const RGBAImage img = gradientImage(200, 120);
    auto jpeg = encodeJPEG(img.view(), 90);
    ASSERT_TRUE(jpeg) << jpeg.error().message();
    auto frame = decodeRemoteJPEG(*jpeg);
    ASSERT_TRUE(frame) << frame.error().message();
    ASSERT_EQ(frame->Width, 200);
    ASSERT_EQ(frame->Height, 120);
    ASSERT_EQ(frame->BGRA.size(), 200u * 120 * 4);
    // JPEG is lossy, so the pixels are compared with a tolerance. A smooth gradient keeps the
    // error small, where noise would not.
    EXPECT_LE(maxChannelError(*frame, img), 12);
    // Alpha is the fourth byte of each pixel. JPEG has no alpha, so the decoder has to fill in
    // 255.
    for (std::size_t i = 3; i < frame->BGRA.size(); i += 4) ASSERT_EQ(frame->BGRA[i], 255) << i;
}

TEST(EncodeJPEG, EmptyOrMalformedImageIsAnError) {
    EXPECT_FALSE(encodeJPEG(ImageView{}, 80));
    RGBAImage img;
    img.resize(0, 10);
    EXPECT_FALSE(encodeJPEG(img.view(), 80));
    const RGBAImage small = gradientImage(8, 8);
    // Eight pixels of four bytes need 32 bytes a row, so a stride of 31 is one too few.
    EXPECT_FALSE(encodeJPEG(ImageView{small.pixels.data(), 8, 8, 31}, 80)) << "rows shorter than the width";
}

TEST(EncodeTiles, EachRectangleIsItsOwnPictureInOrder) {
    const RGBAImage img = gradientImage(300, 200);
    // Deliberately not in reading order, and with narrower and shorter tiles among them, so that
    // sorted or swapped results would show.
    const std::vector<Rect> rects = {{128, 128, 256, 200}, {0, 0, 128, 128}, {256, 0, 300, 128}};
    auto tiles = encodeTiles(img.view(), rects, 90);
    ASSERT_TRUE(tiles) << tiles.error().message();
    ASSERT_EQ(tiles->size(), rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const EncodedTile& t = (*tiles)[i];
        const Rect& r = rects[i];
        EXPECT_EQ(Rect(t.x, t.y, t.x + t.w, t.y + t.h), r);
        auto frame = decodeRemoteJPEG(t.jpeg);
        ASSERT_TRUE(frame) << frame.error().message();
        ASSERT_EQ(frame->Width, t.w);
        ASSERT_EQ(frame->Height, t.h);
        // The tile is compared with the part of the picture that starts at the rectangle's corner.
        // A tile cut from the wrong place would differ by more than the tolerance.
        EXPECT_LE(maxChannelError(*frame, img, r.left, r.top), 12) << "tile " << i;
    }
}

TEST(EncodeTiles, RectangleOutsideTheImageEndsTheCall) {
    const RGBAImage img = gradientImage(64, 64);
    // One column too wide, a negative left edge, one row too low, and a rectangle of zero width,
    // which gets the same message although it lies within the picture.
    const Rect bad[] = {{0, 0, 65, 64}, {-1, 0, 10, 10}, {0, 60, 10, 65}, {10, 10, 10, 20}};
    for (const Rect& r : bad) {
        // A good rectangle comes first, to show that one bad one fails the whole call and no
        // partial list is returned.
        const std::vector<Rect> rects = {{0, 0, 32, 32}, r};
        auto tiles = encodeTiles(img.view(), rects, 80);
        ASSERT_FALSE(tiles);
        EXPECT_EQ(tiles.error().message(), "tile lies outside the image");
    }
}

TEST(EncodeJPEG, ThreadsSharingTheCodecsGetTheirOwnResults) {
    // Different sizes, so a buffer or handle mixed up between threads shows in the output.
    const RGBAImage images[] = {noiseImage(64, 48, 1), gradientImage(300, 200), noiseImage(17, 130, 2)};
    std::vector<Bytes> expected;
    // The references are made before any thread starts, so sharing cannot affect them.
    for (const auto& img : images) expected.push_back(bareJpeg(img, 80));

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                // Each thread goes through the three pictures in turn, from a start that depends
                // on its number, so different sizes are in work at the same time.
                const int k = (t + i) % 3;
                auto jpeg = encodeJPEG(images[k].view(), 80);
                // The threads only count mismatches, and the check is made once after they have
                // been joined.
                if (!jpeg || *jpeg != expected[k]) ++wrong;
                auto frame = decodeRemoteJPEG(expected[k]);
                if (!frame || frame->Width != images[k].width || frame->Height != images[k].height) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

// --- JPEG decoding -------------------------------------------------------------------------

// The SOF0 segment of a baseline JPEG: marker, length, precision, height, width.
std::size_t sof0(const Bytes& jpeg) {
    // The bound keeps the size fields, up to offset 8, inside the data. A result of 0 means not
    // found; it cannot be a real position, because a JPEG starts with FF D8.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
    return 0;
}

// Works on its own copy and changes only the declared size, so the compressed data no longer
// matches it. The segment must exist, which the caller checks first.
Bytes withDeclaredSize(Bytes jpeg, int w, int h) {
    const std::size_t at = sof0(jpeg);
    // Two bytes of marker, two of length and one of precision come first, so the height is at
    // offset 5 and the width at 7, both high byte first.
    jpeg[at + 5] = static_cast<std::uint8_t>(h >> 8), jpeg[at + 6] = static_cast<std::uint8_t>(h);
    jpeg[at + 7] = static_cast<std::uint8_t>(w >> 8), jpeg[at + 8] = static_cast<std::uint8_t>(w);
    return jpeg;
}

TEST(DecodeRemoteJPEG, DeclaredSizeIsCheckedBeforeDecoding) {
    const Bytes small = solidJpeg(8, 8, {200, 10, 10});
    ASSERT_NE(sof0(small), 0u);
    const std::string invalid = "remote frame dimensions are invalid";

    // Refusing these must not allocate their pixels. The cheap ones come first, so a broken
    // check stops the test before the one that would need gigabytes.
    for (auto [w, h] : {std::pair{8193, 1}, {1, 8193}, {65000, 8}, {65000, 65000}}) {
        // Each pair has at least one side above 8192, so a single side that is too long is enough
        // for a refusal.
        const Bytes forged = withDeclaredSize(small, w, h);
        auto frame = decodeRemoteJPEG(forged);
        ASSERT_FALSE(frame);
        ASSERT_EQ(frame.error().message(), invalid) << w << "x" << h;
    }
    // At the limit the header passes and the codec finds the data too short for it.
    auto edge = decodeRemoteJPEG(withDeclaredSize(small, 8192, 1));
    ASSERT_FALSE(edge);
    // Some other error is expected here, which shows that 8192 passed the size check and the
    // failure came later.
    EXPECT_NE(edge.error().message(), invalid);
}

TEST(DecodeRemoteJPEG, BrokenDataIsTheCodecsError) {
    const Bytes good = solidJpeg(64, 64, {1, 2, 3});
    // No data, a picture cut off halfway, a single marker byte and plain text.
    const Bytes cases[] = {{}, Bytes(good.begin(), good.begin() + good.size() / 2), Bytes{0xFF}, toBytes("not a jpeg")};
    for (const Bytes& c : cases) {
        auto frame = decodeRemoteJPEG(c);
        ASSERT_FALSE(frame) << c.size();
        EXPECT_FALSE(frame.error().message().empty());
        EXPECT_NE(frame.error().message(), "remote frame dimensions are invalid");
    }
    // A failure leaves nothing behind for the next picture.
    EXPECT_TRUE(decodeRemoteJPEG(good));
}

// A grey JPEG has one channel, which has to be spread over the three colour bytes of every pixel.
TEST(DecodeRemoteJPEG, GreyscaleComesOutGreyAndOpaque) {
    const Bytes jpeg = greyJpeg(40, 24);
    ASSERT_FALSE(jpeg.empty());
    auto frame = decodeRemoteJPEG(jpeg);
    ASSERT_TRUE(frame) << frame.error().message();
    ASSERT_EQ(frame->BGRA.size(), 40u * 24 * 4);
    bool sawNonBlack = false;
    for (std::size_t i = 0; i < frame->BGRA.size(); i += 4) {
        const std::uint8_t* p = frame->BGRA.data() + i;
        ASSERT_EQ(p[0], p[1]) << i;
        ASSERT_EQ(p[1], p[2]) << i;
        ASSERT_EQ(p[3], 255) << i;
        // A buffer of black pixels would satisfy the equality checks too, so at least one brighter
        // pixel is required.
        sawNonBlack |= p[0] != 0;
    }
    EXPECT_TRUE(sawNonBlack);
}

// --- blitting ------------------------------------------------------------------------------

TEST(BlitBGRA, TileIsClippedToThePicture) {
    constexpr int W = 10, H = 8;
    RemoteFrame tile{4, 3, {}};
    // The bytes run from 1 to 48. All differ and none equals the 0xEE that fills the target, so a
    // misplaced or missing byte is noticed.
    for (int i = 0; i < 4 * 3 * 4; ++i) tile.BGRA.push_back(static_cast<std::uint8_t>(i + 1));

    // Position and tile may overlap in part or not at all. At (1, -2) only the tile's last row
    // falls inside and must land in row 0; at (10, 0) the tile starts just past the last column,
    // so nothing may change.
    const struct {
        const char* name;
        int x, y;
    } cases[] = {
        {"inside", 2, 1},          {"right edge", 8, 2},     {"bottom edge", 3, 6},   {"bottom right", 8, 6},
        {"past the right", 10, 0}, {"past the bottom", 0, 8}, {"above the top", 1, -2}, {"left of the picture", -1, 0},
        {"touching the corner", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes dst(W * H * 4, 0xEE);
        blitBGRA(dst, W, H, c.x, c.y, tile);
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px) {
                const int tx = px - c.x, ty = py - c.y;
                // Works out the expected value for every pixel of the picture, not just for the
                // tile's area, so a write outside the clipped part fails as well.
                const bool covered = tx >= 0 && tx < tile.Width && ty >= 0 && ty < tile.Height;
                for (int ch = 0; ch < 4; ++ch) {
                    const std::uint8_t want = covered ? tile.BGRA[(ty * tile.Width + tx) * 4 + ch] : 0xEE;
                    ASSERT_EQ(dst[(py * W + px) * 4 + ch], want) << px << "," << py;
                }
            }
    }
}

// --- change detection ----------------------------------------------------------------------

// A copy of `img` whose rows are `pad` bytes longer than they need to be.
struct PaddedImage {
    Bytes storage;
    // Points into `storage`. Moving the struct keeps the pointer good, but a copy's view would
    // still refer to the original's bytes.
    ImageView view;
};

PaddedImage padded(const RGBAImage& img, int pad) {
    PaddedImage p;
    const int stride = img.width * 4 + pad;
    // The padding has a fixed filler, so code that took the padding for pixels would read values
    // that do not belong to the picture.
    p.storage.assign(static_cast<std::size_t>(stride) * img.height, 0x5C);
    for (int y = 0; y < img.height; ++y)
        std::memcpy(p.storage.data() + static_cast<std::size_t>(y) * stride,
                    img.pixels.data() + static_cast<std::size_t>(y) * img.stride, img.width * 4);
    p.view = {p.storage.data(), img.width, img.height, stride};
    return p;
}

// Flips the lowest bit of one byte, which is the smallest change possible and always a change.
// Touching the same byte twice would undo it.
void touch(RGBAImage& img, int x, int y, int channel = 0) {
    img.pixels[static_cast<std::size_t>(y) * img.stride + x * 4 + channel] ^= 0x01;
}

TEST(DirtyTiles, OnlyTilesWithADifferentByteAreReported) {
    // With tiles of 128 pixels this gives three columns, the last 44 wide, and two rows, the lower
    // 72 high.
    const RGBAImage base = noiseImage(300, 200);
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> changed;
        std::vector<Rect> expected;
    } cases[] = {
        {"equal", {}, {}},
        {"one byte in the second tile", {{129, 5}}, {{128, 0, 256, 128}}},
        {"last pixel: the short, narrow corner tile", {{299, 199}}, {{256, 128, 300, 200}}},
        {"last row of the first band", {{0, 127}}, {{0, 0, 128, 128}}},
        {"first row of the second band", {{0, 128}}, {{0, 128, 128, 200}}},
        {"reported row by row from the top left", {{299, 199}, {0, 150}, {200, 0}, {10, 10}},
         {{0, 0, 128, 128}, {128, 0, 256, 128}, {0, 128, 128, 200}, {256, 128, 300, 200}}},
        {"every tile",
         {{0, 0}, {128, 0}, {256, 0}, {0, 128}, {128, 128}, {256, 128}},
         {{0, 0, 128, 128}, {128, 0, 256, 128}, {256, 0, 300, 128}, {0, 128, 128, 200}, {128, 128, 256, 200},
          {256, 128, 300, 200}}},
    };
    // Starts with an entry that is in no expected list, and is passed on from case to case, so the
    // function has to replace the contents and not add to them.
    std::vector<Rect> reused = {{1, 2, 3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RGBAImage cur = base;
        for (auto [x, y] : c.changed) touch(cur, x, y);
        EXPECT_EQ(dirtyTiles(&base, &cur), c.expected);
        dirtyTiles(base.view(), cur.view(), reused);
        EXPECT_EQ(reused, c.expected);
        // Strides need not match: each picture is read with its own.
        const PaddedImage wide = padded(cur, 36);
        // The padded picture is tried on either side, so using one picture's stride for both would
        // fail.
        EXPECT_EQ(dirtyTiles(base.view(), wide.view), c.expected);
        EXPECT_EQ(dirtyTiles(wide.view, base.view()), c.expected);
    }
}

TEST(DirtyTiles, AlphaCountsAsAChange) {
    const RGBAImage base = noiseImage(130, 20);
    RGBAImage cur = base;
    // Channel 3 of the very last pixel, in a tile only two pixels wide, so the comparison must
    // reach the last byte of a row.
    touch(cur, 129, 19, 3);
    EXPECT_EQ(dirtyTiles(&base, &cur), (std::vector<Rect>{{128, 0, 130, 20}}));
}

TEST(DirtyTiles, MissingOrDifferentlySizedPicturesReportNothing) {
    // The contents differ as well as the sizes, so an empty answer means that the pictures were
    // not compared, not that they were equal.
    const RGBAImage a = noiseImage(300, 200), b = noiseImage(300, 201, 9), c = noiseImage(301, 200, 9);
    EXPECT_TRUE(dirtyTiles(&a, &b).empty());
    EXPECT_TRUE(dirtyTiles(&a, &c).empty());
    EXPECT_TRUE(dirtyTiles(nullptr, &a).empty());
    EXPECT_TRUE(dirtyTiles(&a, nullptr).empty());
    EXPECT_TRUE(dirtyTiles(ImageView{}, a.view()).empty());
    EXPECT_TRUE(dirtyTiles(RGBAImage{}.view(), RGBAImage{}.view()).empty());
}

TEST(DirtyTiles, VeryWidePicturesAreCoveredToTheLastColumn) {
    // More tile columns than are examined together (64), so the scan crosses a group.
    const RGBAImage base = noiseImage(8320, 3);
    // 8320 pixels make 65 columns. The first group of 64 ends at 8191 and the last column starts
    // at 8192; 8063 and 8064 lie on either side of the border before the group's last tile.
    for (int x : {0, 8063, 8064, 8191, 8192, 8319}) {
        RGBAImage cur = base;
        touch(cur, x, 2);
        // Integer division finds the tile: 8063 / 128 is 62, and 62 * 128 is 7936.
        const int left = x / 128 * 128;
        EXPECT_EQ(dirtyTiles(&base, &cur), (std::vector<Rect>{{left, 0, std::min(8320, left + 128), 3}})) << x;
    }
    RGBAImage cur = base;
    touch(cur, 8000, 0);
    touch(cur, 8100, 2);
    touch(cur, 8200, 1);
    // The changes are in columns 62, 63 and 64, so the list has to stay in order from left to
    // right across the border of the group.
    EXPECT_EQ(dirtyTiles(&base, &cur), (std::vector<Rect>{{7936, 0, 8064, 3}, {8064, 0, 8192, 3}, {8192, 0, 8320, 3}}));
}

TEST(CopyRGBA, CopyIsPrivateAndReusesItsMemory) {
    const RGBAImage a = noiseImage(50, 40);
    std::optional<RGBAImage> slot;
    copyRGBA(slot, a);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->pixels, a.pixels);
    // 50 pixels of four bytes, without padding.
    EXPECT_EQ(slot->stride, 200);

    // Remembered to show that the next copy of the same size writes into the same memory.
    const std::uint8_t* memory = slot->pixels.data();
    const RGBAImage b = noiseImage(50, 40, 3);
    copyRGBA(slot, b);
    EXPECT_EQ(slot->pixels, b.pixels);
    EXPECT_EQ(slot->pixels.data(), memory) << "same size must not reallocate";

    // A smaller picture must shrink the pixel data too: comparing the vectors also compares their
    // lengths, so leftovers from the larger picture would fail.
    const RGBAImage c = noiseImage(20, 10, 4);
    copyRGBA(slot, c);
    EXPECT_EQ(slot->width, 20);
    EXPECT_EQ(slot->height, 10);
    EXPECT_EQ(slot->pixels, c.pixels);
}

TEST(CopyRGBA, PaddedRowsAreCopiedTight) {
    const RGBAImage src = noiseImage(33, 7);
    RGBAImage wide;
    // The source rows take 144 bytes, of which 132 are pixels.
    wide.width = 33, wide.height = 7, wide.stride = 33 * 4 + 12;
    wide.pixels = padded(src, 12).storage;
    RGBAImage slot;
    copyRGBA(slot, wide);
    // The copy drops the padding, so its stride follows from the width and not from the source.
    EXPECT_EQ(slot.stride, 33 * 4);
    EXPECT_EQ(slot.pixels, src.pixels);
}

}  // namespace
}  // namespace brindle
