// Bodies a hostile or broken peer could send: each is refused with its text, and the
// destination is left exactly as it was.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "core/lossless/codec.h"
#include "support/lossless_checks.h"

namespace brindle {
namespace {

using namespace brindle::lossless;
using namespace brindle::testing;

// A frame whose header states no content size, as a streaming writer may leave it.
Bytes zstdWithoutSize(ByteView raw) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    Bytes out(ZSTD_compressBound(raw.size()));
    out.resize(ZSTD_compress2(cctx, out.data(), out.size(), raw.data(), raw.size()));
    ZSTD_freeCCtx(cctx);
    return out;
}

// The same frame with a one-byte dictionary ID in its header.
Bytes withDictionaryID(Bytes frame) {
    const std::uint8_t descriptor = frame[4];
    const bool singleSegment = descriptor & 0x20;
    frame[4] = static_cast<std::uint8_t>(descriptor | 0x01);
    frame.insert(frame.begin() + (singleSegment ? 5 : 6), 0x2A);
    return frame;
}

// Where a frame's first block header starts: after the magic number, the descriptor, the
// window byte unless single-segment, the dictionary ID and the content size.
std::size_t firstBlock(const Bytes& frame) {
    const std::uint8_t d = frame[4];
    const bool single = d & 0x20;
    const std::size_t dictionary[] = {0, 1, 2, 4}, size[] = {single ? 1u : 0u, 2, 4, 8};
    return 5 + (single ? 0 : 1) + dictionary[d & 3] + size[d >> 6];
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A palette body: the colours (count − 1, then R, G, B each), then `rows` compressed.
Bytes paletteBody(int colours, const Bytes& compressedRows) {
    Bytes body = {static_cast<std::uint8_t>(colours - 1)};
    for (int i = 0; i < colours; ++i) body.insert(body.end(), {static_cast<std::uint8_t>(i * 40), 7, 9});
    return cat(body, compressedRows);
}

// Filtered rows for w × h with every filter byte `filter` and every other byte `fill`.
Bytes filteredRows(int w, int h, std::uint8_t filter, std::uint8_t fill = 0) {
    Bytes rows;
    for (int y = 0; y < h; ++y) {
        rows.push_back(filter);
        rows.insert(rows.end(), static_cast<std::size_t>(3 * w), fill);
    }
    return rows;
}

TEST(LosslessHostile, BadBodiesAreRefusedAndTheDestinationIsUntouched) {
    // Most cases decode 5 × 3: filtered rows are 3 × 16 bytes; 2-bit palette rows 3 × 2.
    const int w = 5, h = 3;
    const Bytes goodFiltered = zstdOf(filteredRows(w, h, 0, 9));
    const Bytes goodIndices = zstdOf(Bytes(6, 0));
    // The first block of a frame declared of the reserved type, and a block of stored bytes
    // declared compressed: the frame header still states the right size.
    Bytes reserved = goodFiltered, misread = zstdOf(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                          0, 9, 7, 5, 3, 1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20,
                                                          0, 3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9});
    reserved[firstBlock(reserved)] |= 0x06;
    ASSERT_EQ(misread[firstBlock(misread)] & 0x06, 0) << "expected stored bytes";
    misread[firstBlock(misread)] |= 0x04;
    // A frame that states the right size but holds fewer bytes, and one that holds more.
    Bytes fewer = zstdOf(47, 0);
    Bytes more = zstdOf(49, 0);
    ASSERT_TRUE(fewer[4] & 0x20 && more[4] & 0x20) << "expected single-segment frames with a one-byte size";
    fewer[5] = 48;
    more[5] = 48;

    const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
    const struct {
        const char* name;
        int method;
        Bytes body;
        int w, h;
        std::string error;
    } cases[] = {
        {"unknown method", 3, goodFiltered, w, h, "unknown lossless method"},
        {"method 255", 255, goodFiltered, w, h, "unknown lossless method"},
        {"width 0", 2, goodFiltered, 0, h, "lossless tile size is invalid"},
        {"height 0", 2, goodFiltered, w, 0, "lossless tile size is invalid"},
        {"width 8193", 0, {1, 2, 3}, 8193, 1, "lossless tile size is invalid"},
        {"negative height", 0, {1, 2, 3}, 1, -1, "lossless tile size is invalid"},
        {"solid of 2 bytes", 0, {1, 2}, w, h, "lossless solid body is not 3 bytes"},
        {"solid of 4 bytes", 0, {1, 2, 3, 4}, w, h, "lossless solid body is not 3 bytes"},
        {"solid of nothing", 0, {}, w, h, "lossless solid body is not 3 bytes"},
        {"palette of nothing", 1, {}, w, h, "lossless palette is truncated"},
        {"palette shorter than its count", 1, {3, 1, 2, 3, 4, 5, 6}, w, h, "lossless palette is truncated"},
        {"palette without rows", 1, paletteBody(4, {}), w, h, "lossless palette is truncated"},
        {"rows not a zstd frame", 1, paletteBody(4, {1, 2, 3, 4, 5, 6, 7, 8, 9}), w, h,
         "lossless data is not a zstd frame"},
        {"filtered not a zstd frame", 2, Bytes(40, 0x33), w, h, "lossless data is not a zstd frame"},
        {"frame header cut short", 2, Bytes(goodFiltered.begin(), goodFiltered.begin() + 5), w, h,
         "lossless data is not a zstd frame"},
        {"index rows one byte too many", 1, paletteBody(4, zstdOf(7, 0)), w, h, "lossless data states the wrong size"},
        {"index rows one byte short", 1, paletteBody(4, zstdOf(5, 0)), w, h, "lossless data states the wrong size"},
        {"rows for a larger tile", 2, zstdOf(filteredRows(w, h + 1, 0)), w, h, "lossless data states the wrong size"},
        {"a bomb: 64 MiB stated for 5 x 3", 2, zstdOf(64u << 20, 0), w, h, "lossless data states the wrong size"},
        {"a skippable frame", 2, skippable, w, h, "lossless data states the wrong size"},
        {"no stated size", 2, zstdWithoutSize(filteredRows(w, h, 0)), w, h, "lossless data does not state its size"},
        {"a dictionary", 2, withDictionaryID(goodFiltered), w, h, "lossless data needs a dictionary"},
        {"a byte after the frame", 2, cat(goodFiltered, {0}), w, h, "lossless data has bytes after its frame"},
        {"two frames", 2, cat(goodFiltered, goodFiltered), w, h, "lossless data has bytes after its frame"},
        {"palette rows then garbage", 1, paletteBody(4, cat(goodIndices, {1, 2})), w, h,
         "lossless data has bytes after its frame"},
        {"frame cut short", 2, Bytes(goodFiltered.begin(), goodFiltered.end() - 1), w, h, "lossless data is truncated"},
        {"a reserved block", 2, reserved, w, h, "lossless data is corrupt: "},
        {"stored bytes read as compressed", 2, misread, w, h, "lossless data is corrupt: "},
        {"holds fewer bytes than stated", 2, fewer, w, h, "lossless data is corrupt: "},
        {"holds more bytes than stated", 2, more, w, h, "lossless data is corrupt: "},
        {"index beyond 3 colours", 1, paletteBody(3, zstdOf(Bytes{0x1B, 0x00, 0, 0, 0, 0})), w, h,
         "lossless palette index is out of range"},
        {"index beyond 5 colours in the last pixel", 1, paletteBody(5, zstdOf(Bytes{0, 0, 0x50, 0, 0, 0, 0, 0, 0})), w,
         h, "lossless palette index is out of range"},
        {"index beyond 17 colours", 1, paletteBody(17, zstdOf(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17})), w,
         h, "lossless palette index is out of range"},
        {"padding bits set", 1, paletteBody(4, zstdOf(Bytes{0, 0, 0, 0, 0, 0x01})), w, h,
         "lossless row padding is not zero"},
        {"padding after a 1-bit row", 1, paletteBody(2, zstdOf(Bytes{0x04, 0, 0})), w, h,
         "lossless row padding is not zero"},
        {"filter 4", 2, zstdOf(filteredRows(w, h, 4)), w, h, "lossless row filter is unknown"},
        {"filter 255 in the last row", 2, [&] {
             Bytes rows = filteredRows(w, h, 1);
             rows[32] = 255;
             return zstdOf(rows);
         }(), w, h, "lossless row filter is unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Destination dst(std::max(c.w, 1), std::max(c.h, 1), 8);
        auto st = decodeBGRA(static_cast<Method>(c.method), c.body, c.w, c.h, dst.data(), dst.stride);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message().substr(0, c.error.size()), c.error) << st.error().message();
        if (c.error.back() == ' ') {
            EXPECT_GT(st.error().message().size(), c.error.size()) << "with zstd's reason";
        }
        EXPECT_EQ(st.error().message(), [&] {
            std::string lower = st.error().message();
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return lower;
        }()) << "texts are lower case";
        EXPECT_TRUE(dst.untouched());
    }
}

TEST(LosslessHostile, BodiesAtTheEdgesOfTheRulesDecode) {
    // The same rows as above, within the rules: every index below the count, padding zero,
    // filters 0..3; a palette of one colour (1 bit) and one of 256 (8 bits, any index).
    const struct {
        const char* name;
        int method;
        Bytes body;
    } cases[] = {
        {"largest index of 3 colours", 1, paletteBody(3, zstdOf(Bytes{0xA8, 0x00, 0xA8, 0x00, 0xA8, 0x00}))},
        {"largest index of 17 colours", 1, paletteBody(17, zstdOf(Bytes(15, 16)))},
        {"one colour", 1, paletteBody(1, zstdOf(Bytes(3, 0)))},
        {"256 colours", 1, paletteBody(256, zstdOf(Bytes{255, 0, 128, 1, 254, 3, 9, 10, 11, 12, 13, 14, 15, 16, 17}))},
        {"filter 3 everywhere", 2, zstdOf(filteredRows(5, 3, 3, 200))},
        {"highest level", 2, zstdOf(filteredRows(5, 3, 2, 1), ZSTD_maxCLevel())},
        {"a checksum", 2, [] {
             ZSTD_CCtx* cctx = ZSTD_createCCtx();
             ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
             const Bytes rows = filteredRows(5, 3, 0, 3);
             Bytes out(ZSTD_compressBound(rows.size()));
             out.resize(ZSTD_compress2(cctx, out.data(), out.size(), rows.data(), rows.size()));
             ZSTD_freeCCtx(cctx);
             return out;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Destination dst(5, 3, 8);
        auto st = decodeBGRA(static_cast<Method>(c.method), c.body, 5, 3, dst.data(), dst.stride);
        EXPECT_TRUE(st) << st.error().message();
        EXPECT_TRUE(dst.onlyPictureWritten());
    }
}

TEST(LosslessHostile, TooSmallADestinationIsRefused) {
    Destination dst(4, 2);
    auto st = decodeBGRA(Method::solid, Bytes{1, 2, 3}, 4, 2, dst.data(), 15);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "lossless destination is too small");
    auto none = decodeBGRA(Method::solid, Bytes{1, 2, 3}, 4, 2, nullptr, 16);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "lossless destination is too small");
    EXPECT_TRUE(dst.untouched());
}

TEST(LosslessHostile, ADecoderKeepsWorkingAfterRefusals) {
    // The thread's decompressor has seen broken frames; a good one after them still decodes.
    const RGBAImage img = painted(33, 17, [](int x, int y) { return static_cast<std::uint32_t>(x * 40503 + y * 977); });
    auto good = encodeAs(Method::filtered, img.view());
    ASSERT_TRUE(good);
    Bytes broken = good->body;
    for (std::size_t i = 6; i < broken.size(); ++i) broken[i] ^= 0xFF;
    for (int round = 0; round < 3; ++round) {
        Destination scratch(33, 17);
        EXPECT_FALSE(decodeBGRA(Method::filtered, broken, 33, 17, scratch.data(), scratch.stride));
        EXPECT_TRUE(roundTrips(img.view(), *good));
    }
}

}  // namespace
}  // namespace brindle
