#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/lossless/codec.h"
#include "core/lossless/rows.h"
#include "support/lossless_checks.h"
#include "support/screen_content.h"

namespace brindle {
namespace {

using namespace brindle::lossless;
using namespace brindle::testing;
namespace screen = brindle::testing::screen;

RGB pixelOf(const RGBAImage& img, int x, int y) { return rgbAt(img.pixels.data() + y * img.stride + 4 * x); }

// Screens drawn once; pictures are cut from them.
const RGBAImage& textScreen() {
    static const RGBAImage img = screen::textPage();
    return img;
}
const RGBAImage& codeScreen() {
    static const RGBAImage img = screen::codeEditor();
    return img;
}
const RGBAImage& photoScreen() {
    static const RGBAImage img = screen::photo(320, 320);
    return img;
}

// A w × h picture cut from `from` at (x0, y0), its rows `extra` bytes longer.
RGBAImage cut(const RGBAImage& from, int x0, int y0, int w, int h, int extra = 0) {
    return painted(w, h, [&](int x, int y) { return pixelOf(from, x0 + x, y0 + y); }, extra);
}

// A picture of n colours, every one present: colour i is (i mod 256, i / 256, 77).
RGBAImage ofColours(int n, int w, int h, int extra = 0) {
    return painted(w, h, [=](int x, int y) {
        const auto i = static_cast<std::uint32_t>((x + y * w) % n);
        return (i & 255) | ((i >> 8) << 8) | (77u << 16);
    }, extra);
}

struct Content {
    const char* name;
    std::function<RGBAImage(int w, int h, int extra)> make;
};

const Content kContents[] = {
    {"one colour", [](int w, int h, int e) { return painted(w, h, [](int, int) { return 0x123456u; }, e); }},
    {"two colours", [](int w, int h, int e) {
         return painted(w, h, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0x102030u; }, e);
     }},
    {"text", [](int w, int h, int e) { return cut(textScreen(), screen::kTextLeft, screen::kTextTop, w, h, e); }},
    {"LCD text", [](int w, int h, int e) { return cut(codeScreen(), 60, 40, w, h, e); }},
    {"photo", [](int w, int h, int e) { return cut(photoScreen(), 3, 5, w, h, e); }},
};

TEST(LosslessCodec, EveryMethodRoundTripsExactlyAtAnySize) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {1, 300}, {300, 1}, {7, 3}, {127, 129}, {128, 128}};
    for (const Content& content : kContents)
        for (const auto& size : sizes)
            for (int extra : {0, 20}) {
                SCOPED_TRACE(::testing::Message() << content.name << " " << size.w << "x" << size.h << " stride +" << extra);
                const RGBAImage img = content.make(size.w, size.h, extra);
                const ImageView v = img.view();
                const Summary s = analyse(v);
                auto chosen = encode(v);
                ASSERT_TRUE(chosen) << chosen.error().message();
                EXPECT_TRUE(roundTrips(v, *chosen));
                for (Method m : {Method::solid, Method::palette, Method::filtered}) {
                    auto forced = encodeAs(m, v);
                    const bool fits = m == Method::filtered || (m == Method::palette ? s.fitsPalette() : s.solid());
                    ASSERT_EQ(bool(forced), fits) << static_cast<int>(m);
                    if (!forced) {
                        EXPECT_EQ(forced.error().message(), "picture does not fit the method");
                        continue;
                    }
                    EXPECT_EQ(forced->method, m);
                    EXPECT_TRUE(roundTrips(v, *forced)) << static_cast<int>(m);
                }
            }
}

TEST(LosslessCodec, SolidBodyIsTheColour) {
    const RGBAImage img = painted(5, 4, [](int, int) { return 0x030201u; });
    auto e = encode(img.view());
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->method, Method::solid);
    EXPECT_EQ(e->body, (Bytes{1, 2, 3}));
}

// Two pixels over two, every filter worked out by hand: bytes less the prediction mod 256,
// zero beyond the left and top edges, the average rounded down.
TEST(LosslessCodec, FiltersFollowTheirArithmetic) {
    const RGB px[2][2] = {{10u | 20u << 8 | 30u << 16, 250u | 5u << 8 | 7u << 16},
                          {9u | 19u << 8 | 200u << 16, 1u | 2u << 8 | 3u << 16}};
    const RGBAImage img = painted(2, 2, [&](int x, int y) { return px[y][x]; }, 8);
    const struct {
        Filter filter;
        Bytes rows;
    } cases[] = {
        {Filter::none, {0, 10, 20, 30, 250, 5, 7, 0, 9, 19, 200, 1, 2, 3}},
        {Filter::left, {1, 10, 20, 30, 240, 241, 233, 1, 9, 19, 200, 248, 239, 59}},
        {Filter::up, {2, 10, 20, 30, 250, 5, 7, 2, 255, 255, 170, 7, 253, 252}},
        {Filter::average, {3, 10, 20, 30, 245, 251, 248, 3, 4, 9, 185, 128, 246, 156}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.filter));
        Bytes rows;
        filteredRows(img.view(), rows, static_cast<std::uint8_t>(1u << static_cast<int>(c.filter)));
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(roundTrips(img.view(), Encoded{Method::filtered, zstdOf(c.rows)}));
    }
    // Each row names its own filter.
    const Bytes mixed = {3, 10, 20, 30, 245, 251, 248, 2, 255, 255, 170, 7, 253, 252};
    EXPECT_TRUE(roundTrips(img.view(), Encoded{Method::filtered, zstdOf(mixed)}));
}

TEST(LosslessCodec, EveryFilterRoundTripsOnRealContent) {
    for (const Content& content : kContents)
        for (std::uint8_t allowed : {1, 2, 4, 8, 15}) {
            SCOPED_TRACE(::testing::Message() << content.name << " filters " << int(allowed));
            const RGBAImage img = content.make(61, 43, 4);
            Bytes rows;
            filteredRows(img.view(), rows, allowed);
            ASSERT_EQ(rows.size(), filteredRowsSize(61, 43));
            for (std::size_t y = 0; y < 43; ++y) EXPECT_TRUE(allowed >> rows[y * (1 + 3 * 61)] & 1);
            EXPECT_TRUE(roundTrips(img.view(), Encoded{Method::filtered, zstdOf(rows)}));
        }
}

// Five pixels of three colours take two bits each: 00 01 10 00 | 01 then zero padding.
TEST(LosslessCodec, PaletteIndicesArePackedFromTheHighBits) {
    const RGB colours[] = {0x0000FFu, 0x00FF00u, 0xFF0000u};
    const int index[2][5] = {{0, 1, 2, 0, 1}, {2, 2, 2, 2, 2}};
    const RGBAImage img = painted(5, 2, [&](int x, int y) { return colours[index[y][x]]; });
    ColourTable table;
    ASSERT_TRUE(table.add(img.view()));
    ASSERT_EQ(table.size(), 3);
    Bytes rows;
    paletteRows(img.view(), table, rows);
    EXPECT_EQ(rows, (Bytes{0x18, 0x40, 0xAA, 0x80}));

    Bytes body = {2, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
    const Bytes packed = zstdOf(rows);
    body.insert(body.end(), packed.begin(), packed.end());
    EXPECT_TRUE(roundTrips(img.view(), Encoded{Method::palette, body}));
    auto e = encode(img.view());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->method, Method::palette);
    EXPECT_EQ(e->body, body) << "colours in the order first seen";
}

TEST(LosslessCodec, PaletteBitsFollowTheColourCount) {
    const struct {
        int colours, bits;
    } cases[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
    const int w = 37, h = 9;  // rows that end mid-byte at every depth below 8
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colours);
        const RGBAImage img = ofColours(c.colours, w, h, 4);
        EXPECT_EQ(analyse(img.view()).colours, c.colours);
        auto e = encodeAs(Method::palette, img.view());
        ASSERT_TRUE(e) << e.error().message();
        ASSERT_EQ(e->body[0], c.colours - 1);
        const std::size_t rowsAt = 1 + 3 * static_cast<std::size_t>(c.colours);
        EXPECT_EQ(ZSTD_getFrameContentSize(e->body.data() + rowsAt, e->body.size() - rowsAt),
                  static_cast<unsigned long long>((w * c.bits + 7) / 8 * h));
        EXPECT_TRUE(roundTrips(img.view(), *e));
        EXPECT_TRUE(roundTrips(img.view(), *encode(img.view())));
    }
    const RGBAImage many = ofColours(257, w, h);
    EXPECT_EQ(analyse(many.view()).colours, 257) << "257 stands for more than 256";
    auto refused = encodeAs(Method::palette, many.view());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "picture does not fit the method");
    auto e = encode(many.view());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->method, Method::filtered);
    EXPECT_TRUE(roundTrips(many.view(), *e));
}

TEST(LosslessCodec, MethodFollowsTheContent) {
    const struct {
        const char* name;
        RGBAImage image;
        Method expected;
    } cases[] = {
        {"flat", painted(128, 128, [](int, int) { return 0xF3F3F3u; }), Method::solid},
        {"text", cut(textScreen(), screen::kTextLeft, screen::kTextTop, 128, 128), Method::palette},
        {"a glyph", cut(textScreen(), screen::kTextLeft, screen::kTextTop, 8, 16), Method::palette},
        {"a terminal line", cut(screen::terminal(640, 40), 0, 2, 640, 17), Method::palette},
        {"photo", cut(photoScreen(), 0, 0, 128, 128), Method::filtered},
        // 200 colours, one per column, rows alike: the palette table costs more than the rows.
        {"wide ramp", painted(200, 64, [](int x, int) { return static_cast<std::uint32_t>(x) * 0x010101u; }),
         Method::filtered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = encode(c.image.view());
        ASSERT_TRUE(e) << e.error().message();
        EXPECT_EQ(e->method, c.expected);
        EXPECT_TRUE(roundTrips(c.image.view(), *e));
        // Never larger than the methods it chose between.
        for (Method m : {Method::palette, Method::filtered}) {
            auto other = encodeAs(m, c.image.view());
            if (other && c.expected != Method::solid && analyse(c.image.view()).colours > 64) {
                EXPECT_LE(e->body.size(), other->body.size()) << static_cast<int>(m);
            }
        }
    }
}

TEST(LosslessCodec, AnalysisCountsColoursAndUnpredictedPixels) {
    // A A B
    // A C B: the first A, the first B and C repeat neither neighbour.
    const RGB a = 0x111111u, b = 0x222222u, c = 0x333333u;
    const RGB grid[2][3] = {{a, a, b}, {a, c, b}};
    const struct {
        const char* name;
        RGBAImage image;
        int colours;
        std::int64_t unpredicted;
    } cases[] = {
        {"one pixel", painted(1, 1, [](int, int) { return 5u; }), 1, 1},
        {"two rows", painted(3, 2, [&](int x, int y) { return grid[y][x]; }, 8), 3, 3},
        {"a column repeating upwards", painted(1, 50, [](int, int y) { return y < 25 ? 1u : 2u; }), 2, 2},
        {"300 colours in a row", painted(300, 1, [](int x, int) { return static_cast<std::uint32_t>(x); }), 257, 300},
        {"300 colours in stripes", painted(300, 4, [](int x, int) { return static_cast<std::uint32_t>(x); }), 257, 300},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Summary s = analyse(k.image.view());
        EXPECT_EQ(s.width, k.image.width);
        EXPECT_EQ(s.height, k.image.height);
        EXPECT_EQ(s.colours, k.colours);
        EXPECT_EQ(s.unpredicted, k.unpredicted);
        EXPECT_EQ(s.solid(), k.colours == 1);
        EXPECT_EQ(s.fitsPalette(), k.colours <= 256);
    }
}

TEST(LosslessCodec, EstimateIsNearTheEncodedSize) {
    const struct {
        const char* name;
        RGBAImage image;
        double low, high;
    } cases[] = {
        {"flat", painted(128, 128, [](int, int) { return 0xF3F3F3u; }), 1, 1},
        {"text", cut(textScreen(), screen::kTextLeft, screen::kTextTop, 128, 128), 0.6, 1.5},
        {"LCD text", cut(codeScreen(), 60, 40, 128, 128), 0.6, 1.5},
        {"photo", cut(photoScreen(), 0, 0, 128, 128), 0.8, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double encoded = static_cast<double>(encode(c.image.view())->body.size());
        const double estimate = static_cast<double>(estimateBytes(analyse(c.image.view())));
        EXPECT_GE(estimate, c.low * encoded);
        EXPECT_LE(estimate, c.high * encoded);
    }
}

// The early answer is the full analysis's answer, at every budget from far below to far above.
TEST(LosslessCodec, FitsWithinAgreesWithTheFullEstimate) {
    const RGBAImage pictures[] = {
        painted(128, 128, [](int, int) { return 0xF3F3F3u; }),
        cut(textScreen(), screen::kTextLeft, screen::kTextTop, 128, 128),
        cut(codeScreen(), 60, 40, 128, 128),
        cut(photoScreen(), 0, 0, 128, 128),
        cut(photoScreen(), 5, 7, 37, 11),
        cut(screen::gradient(256, 256), 64, 64, 128, 128),
    };
    for (const auto& img : pictures) {
        const Summary s = analyse(img.view());
        for (int few : {1, 16, 64, 256})
            for (std::size_t budget : {std::size_t{0}, std::size_t{200}, std::size_t{2000}, std::size_t{6144},
                                       std::size_t{40000}, std::size_t{1} << 20}) {
                SCOPED_TRACE(std::to_string(img.width) + "x" + std::to_string(img.height) + " few " +
                             std::to_string(few) + " budget " + std::to_string(budget));
                EXPECT_EQ(fitsWithin(img.view(), budget, few), s.colours <= few || estimateBytes(s) <= budget);
            }
    }
}

TEST(LosslessCodec, EmptyOrOversizedImagesAreNotEncoded) {
    const RGBAImage img = painted(4, 4, [](int, int) { return 1u; });
    const std::uint8_t* p = img.pixels.data();
    const ImageView bad[] = {{nullptr, 4, 4, 16}, {p, 0, 4, 16}, {p, 4, 0, 16}, {p, 8193, 1, 4 * 8193},
                             {p, 1, 8193, 4},     {p, 4, 4, 15}};
    for (const ImageView& v : bad) {
        for (auto got : {encode(v), encodeAs(Method::filtered, v)}) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "image to encode is empty or too large");
        }
        EXPECT_EQ(analyse(v).colours, 0);
    }
}

TEST(LosslessCodec, ThreadsEncodingAtOnceGetTheirOwnResults) {
    // Each thread reuses its own compressor and buffers; none may see another's.
    std::vector<RGBAImage> pictures;
    for (const Content& c : kContents) pictures.push_back(c.make(96, 80, 0));
    std::vector<Encoded> expected;
    for (const auto& p : pictures) expected.push_back(*encode(p.view()));
    std::vector<std::thread> threads;
    std::vector<int> failures(pictures.size(), 0);
    for (std::size_t t = 0; t < pictures.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                const std::size_t k = (t + static_cast<std::size_t>(round)) % pictures.size();
                auto e = encode(pictures[k].view());
                if (!e || e->method != expected[k].method || e->body != expected[k].body) {
                    ++failures[t];
                    continue;
                }
                Destination dst(96, 80);
                if (!decodeBGRA(e->method, e->body, 96, 80, dst.data(), dst.stride) || !sameBGRA(pictures[k].view(), dst))
                    ++failures[t];
            }
        });
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace brindle
