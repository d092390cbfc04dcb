/*
 * Checks the lossless tile payload (kind 4): a 7-byte header with the frame size and record count,
 * then records of 13 bytes plus a body. Tiles are marshalled and parsed back, first for exact
 * contents, then at the limits, then with one thing broken at a time. The parser judges structure,
 * namely sizes, positions, methods, lengths and total area, and accepts bodies here that are mere
 * filler. Parsed bodies point into the payload, so that buffer has to outlive their use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/protocol/lossless_payload.h"

namespace brindle {
namespace {

using namespace brindle::protocol;

// One text serves for the refusals below, so a failing case is told apart by its name and not by
// its message.
constexpr const char* kMalformed = "lossless tile payload is malformed";

Bytes recordsOf(int width, int height, const std::vector<LosslessTile>& tiles) {
    return marshalLosslessTiles(width, height, tiles);
}

TEST(LosslessPayload, MarshalledPayloadsParseBackExactly) {
    // The second tile ends exactly at the frame's corner, 256 + 44 = 300 and 64 + 136 = 200, and
    // its 300-byte body needs more than the low byte of the length field.
    const std::vector<LosslessTile> tiles = {{0, 0, 128, 128, LosslessMethod::solid, Bytes{1, 2, 3}},
                                             {256, 64, 44, 136, LosslessMethod::filtered, Bytes(300, 9)},
                                             {5, 7, 1, 1, LosslessMethod::palette, Bytes{0xAA}}};
    const Bytes payload = recordsOf(300, 200, tiles);
    EXPECT_EQ(payload.size(), 7u + (13 + 3) + (13 + 300) + (13 + 1));
    auto parsed = parseLosslessTiles(payload);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->width, 300);
    EXPECT_EQ(parsed->height, 200);
    ASSERT_EQ(parsed->tiles.size(), tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const LosslessTileView& t = parsed->tiles[i];
        // The view is copied into an owning tile so that it can be compared with the original in
        // one step.
        EXPECT_EQ(LosslessTile(t.x, t.y, t.w, t.h, t.method, Bytes(t.body.begin(), t.body.end())), tiles[i]) << i;
        // Bodies are views into the payload, not copies.
        EXPECT_GE(t.body.data(), payload.data());
        EXPECT_LE(t.body.data() + t.body.size(), payload.data() + payload.size());
    }
}

TEST(LosslessPayload, FieldsAreLittleEndianInTheirOrder) {
    // Neighbouring bytes all differ, so swapped bytes or swapped fields would show in the expected
    // output.
    const std::vector<LosslessTile> one = {{0x0102, 0x0304, 0x0506, 0x0708, LosslessMethod::filtered, Bytes{0xEE, 0xFF}}};
    EXPECT_EQ(recordsOf(0x1000, 0x0F00, one), (Bytes{4, 0x00, 0x10, 0x00, 0x0F, 1, 0,  // kind, width, height, count
                                                     0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07,  // x, y, w, h
                                                     2, 2, 0, 0, 0, 0xEE, 0xFF}));  // method, length, body
    EXPECT_EQ(recordsOf(1920, 1080, {}), (Bytes{4, 0x80, 0x07, 0x38, 0x04, 0, 0}));
    auto empty = parseLosslessTiles(recordsOf(1920, 1080, {}));
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->tiles.empty());
}

TEST(LosslessPayload, LimitsAreInclusive) {
    // The largest count, each record the smallest possible, in the largest frame.
    std::vector<LosslessTile> many;
    // Positions fill a 64 × 64 grid row by row, the last at 63,63.
    for (int i = 0; i < 4096; ++i) many.push_back({i % 64, i / 64, 1, 1, LosslessMethod::solid, Bytes{0, 0, 0}});
    // The payload is a temporary that is gone after this statement, so the tests on such results
    // look at the count and not at the bodies.
    auto parsed = parseLosslessTiles(recordsOf(8192, 8192, many));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->tiles.size(), 4096u);

    // Records exactly covering the frame, in one record and in four: a whole screenful.
    auto whole = parseLosslessTiles(recordsOf(8192, 8192, {{0, 0, 8192, 8192, LosslessMethod::filtered, Bytes{1}}}));
    ASSERT_TRUE(whole) << whole.error().message();
    std::vector<LosslessTile> quarters;
    // The quarters start at 0,0, 50,0, 0,30 and 50,30. Their areas add up to 4 × 1500 = 6000, just
    // what a 100 × 60 frame allows.
    for (int q = 0; q < 4; ++q) quarters.push_back({(q % 2) * 50, (q / 2) * 30, 50, 30, LosslessMethod::palette, Bytes{7}});
    EXPECT_TRUE(parseLosslessTiles(recordsOf(100, 60, quarters)));
    // Overlapping records are allowed while their areas add up to no more than the frame's.
    EXPECT_TRUE(parseLosslessTiles(recordsOf(100, 60, {{0, 0, 100, 30, LosslessMethod::solid, Bytes{1, 2, 3}},
                                                       {0, 10, 100, 30, LosslessMethod::solid, Bytes{1, 2, 3}}})));
    EXPECT_TRUE(parseLosslessTiles(recordsOf(1, 1, {{0, 0, 1, 1, LosslessMethod::solid, Bytes{1, 2, 3}}})));
}

// Little-endian writes into a payload, for breaking one field at a time.
void put16(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Used for the body length, the one 32-bit field, at offset 9 of a record.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(LosslessPayload, MalformedPayloadsAreRefused) {
    // Two records in a 300 × 200 frame; the first record's header starts at 7, the second's at 23.
    const Bytes good = recordsOf(300, 200, {{10, 20, 30, 40, LosslessMethod::solid, Bytes{1, 2, 3}},
                                            {100, 50, 200, 150, LosslessMethod::filtered, Bytes(5, 6)}});
    ASSERT_TRUE(parseLosslessTiles(good));
    // Within a record, x, y, width and height lie at 0, 2, 4 and 6, the method at 8, the body
    // length at 9 and the body at 13.
    const std::size_t first = 7, second = 7 + 13 + 3;
    // A count of 3 asks for a record where the payload has ended, while a count of 1 leaves the
    // second record as unread bytes. The last case makes the areas 60,000 + 1200, over the limit,
    // although both records lie inside the frame.
    const struct {
        const char* name;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"header cut short", [](Bytes& b) { b.resize(6); }},
        {"another kind", [](Bytes& b) { b[0] = 2; }},
        {"width 0", [](Bytes& b) { put16(b, 1, 0); }},
        {"width 8193", [](Bytes& b) { put16(b, 1, 8193); }},
        {"height 0", [](Bytes& b) { put16(b, 3, 0); }},
        {"height 65535", [](Bytes& b) { put16(b, 3, 65535); }},
        {"count 4097", [](Bytes& b) { put16(b, 5, 4097); }},
        {"count beyond the records", [](Bytes& b) { put16(b, 5, 3); }},
        {"count short of the records", [](Bytes& b) { put16(b, 5, 1); }},
        {"record header cut short", [=](Bytes& b) { b.resize(second + 12); }},
        {"width 0 record", [=](Bytes& b) { put16(b, first + 4, 0); }},
        {"height 0 record", [=](Bytes& b) { put16(b, first + 6, 0); }},
        {"record past the right edge", [=](Bytes& b) { put16(b, second, 101); }},
        {"record past the bottom edge", [=](Bytes& b) { put16(b, second + 2, 51); }},
        {"record wider than the frame", [=](Bytes& b) { put16(b, first + 4, 301); }},
        {"record at x 65535", [=](Bytes& b) { put16(b, first, 65535); }},
        {"method 3", [=](Bytes& b) { b[first + 8] = 3; }},
        {"method 255", [=](Bytes& b) { b[second + 8] = 255; }},
        {"body length 0", [=](Bytes& b) { put32(b, second + 9, 0); }},
        {"body past the payload", [=](Bytes& b) { put32(b, second + 9, 6); }},
        {"body length 4 GiB - 1", [=](Bytes& b) { put32(b, first + 9, 0xFFFFFFFFu); }},
        {"body cut short", [](Bytes& b) { b.pop_back(); }},
        {"a trailing byte", [](Bytes& b) { b.push_back(0); }},
        {"areas beyond the frame's", [=](Bytes& b) {
             // The second record grows to the whole frame: with the first, more than a screenful.
             put16(b, second, 0), put16(b, second + 2, 0), put16(b, second + 4, 300), put16(b, second + 6, 200);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change starts from an intact copy, so damage does not pile up from case to case.
        Bytes payload = good;
        c.change(payload);
        auto parsed = parseLosslessTiles(payload);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), kMalformed);
    }
}

TEST(LosslessPayload, ManySmallRecordsCannotAddUpToMoreThanTheFrame) {
    // 4096 records of 2 × 2 in a 64 × 64 frame: 16,384 pixels of records over 4,096.
    std::vector<LosslessTile> tiles;
    // The positions run through a 32 × 32 grid four times. Each tile fits the frame by itself, so
    // the refusal has to come from the summed area.
    for (int i = 0; i < 4096; ++i) tiles.push_back({(i % 32) * 2, (i / 32 % 32) * 2, 2, 2, LosslessMethod::solid, Bytes{1, 2, 3}});
    auto parsed = parseLosslessTiles(recordsOf(64, 64, tiles));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), kMalformed);
    // One pass over the grid remains: 1024 × 4 = 4096 pixels, exactly the frame.
    tiles.resize(1024);
    EXPECT_TRUE(parseLosslessTiles(recordsOf(64, 64, tiles)));
    // A single extra pixel makes 4097 and tips the sum over, with the record count far below its
    // own limit.
    tiles.push_back({0, 0, 1, 1, LosslessMethod::solid, Bytes{1, 2, 3}});
    EXPECT_FALSE(parseLosslessTiles(recordsOf(64, 64, tiles)));
}

}  // namespace
}  // namespace brindle
