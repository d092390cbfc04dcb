/*
 * Checks the move payload (kind 3): a 7-byte header with frame size and count, then 12-byte
 * records that name a source rectangle and where it goes. Moves are marshalled and parsed back,
 * tried at their inclusive limits, then damaged so that the reason given for each refusal can be
 * checked. Besides the bounds of each record, the parser limits the total area moved to twice the
 * frame's.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/move_payload.h"

namespace brindle {
namespace {

using namespace brindle::protocol;

void setU16(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(MovePayload, MarshalledMovesParseBackExactly) {
    // The second move lands on the frame's last pixel, 1919,1079.
    const std::vector<MoveRecord> moves = {{1160, 93, 660, 455, 1160, 80}, {0, 0, 1, 1, 1919, 1079}};
    const Bytes payload = marshalMoves(1920, 1080, moves);
    EXPECT_EQ(payload.size(), 7u + 2 * 12);
    // The header and the whole first record. Its fields are source x and y, width, height,
    // destination x and y, low byte first: 1160 is 0x0488 and so travels as 88 04.
    const Bytes head{3, 0x80, 0x07, 0x38, 0x04, 2, 0, 0x88, 0x04, 93, 0, 0x94, 0x02, 0xC7, 0x01, 0x88, 0x04, 80, 0};
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    auto parsed = parseMoves(payload);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->width, 1920);
    EXPECT_EQ(parsed->height, 1080);
    EXPECT_EQ(parsed->moves, moves);
}

TEST(MovePayload, LimitsAreInclusive) {
    // The most moves, on the largest frame, moving exactly twice its area, with sources at
    // the near edges and destinations at the far ones.
    std::vector<MoveRecord> many;
    // The sum is 256 × 64 × 8192 = 134,217,728 pixels, exactly twice 8192 × 8192. The destination
    // starts at 8128, so a strip 64 wide ends right on the frame's edge.
    for (int i = 0; i < 256; ++i) many.push_back({0, 0, 64, 8192, 8192 - 64, 0});
    auto big = parseMoves(marshalMoves(8192, 8192, many));
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(big->moves.size(), 256u);
    // Twice the area of a small frame, and the smallest frame.
    auto twice = parseMoves(marshalMoves(10, 10, std::vector<MoveRecord>{{0, 0, 10, 10, 0, 0}, {0, 0, 10, 10, 0, 0}}));
    ASSERT_TRUE(twice) << twice.error().message();
    EXPECT_TRUE(parseMoves(marshalMoves(1, 1, std::vector<MoveRecord>{{0, 0, 1, 1, 0, 0}})));
}

TEST(MovePayload, RefusesWhatAReceiverCannotTrustAndSaysWhy) {
    // The payload is 7 + 2 × 12 = 31 bytes long, the number quoted in the length errors below. The
    // second move's destination ends at 40 + 10 = 50, the bottom edge.
    const Bytes good = marshalMoves(100, 50, std::vector<MoveRecord>{{10, 10, 20, 20, 30, 5}, {0, 0, 100, 10, 0, 40}});
    ASSERT_TRUE(parseMoves(good));
    // `good` with the 16-bit field at `at` set to `v`.
    auto with = [&](std::size_t at, int v) {
        Bytes b = good;
        setU16(b, at, v);
        return b;
    };
    // Within a record the source is at 0 and 2, the size at 4 and 6 and the destination at 8 and
    // 10. The edge cases go one pixel too far: a source at x 81 with width 20 ends at 101 in a
    // frame 100 wide.
    constexpr std::size_t first = 7, second = 7 + 12;  // where the records start
    Bytes otherKind = good;
    otherKind[0] = 2;
    Bytes trailing = good;
    trailing.insert(trailing.end(), {0, 0});
    // Moves are numbered from 1 in the messages. In the last case each move covers 5000 pixels, so
    // two reach the allowed 10,000 and the third is the one reported.
    const struct {
        const char* name;
        Bytes payload;
        const char* says;
    } cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 6), "shorter than its 7-byte header"},
        {"another kind", otherKind, "kind 2, not 3"},
        {"no width", with(1, 0), "frame size 0x50 is outside 1..8192"},
        {"too wide", with(1, 8193), "frame size 8193x50 is outside"},
        {"no height", with(3, 0), "frame size 100x0 is outside"},
        {"too tall", with(3, 65535), "frame size 100x65535 is outside"},
        {"no moves", marshalMoves(100, 50, {}), "count 0 is outside 1..256"},
        {"too many moves", marshalMoves(100, 50, std::vector<MoveRecord>(257, MoveRecord{0, 0, 1, 1, 0, 0})),
         "count 257 is outside 1..256"},
        {"a record cut short", Bytes(good.begin(), good.end() - 1), "30 bytes, 2 moves need 31"},
        {"a count beyond the records", with(5, 3), "31 bytes, 3 moves need 43"},
        {"trailing bytes", trailing, "2 trailing bytes after 2 moves"},
        {"no width to a move", with(second + 4, 0), "move 2 of 2 is empty (0x10)"},
        {"no height to a move", with(first + 6, 0), "move 1 of 2 is empty (20x0)"},
        {"a source past the right", with(first, 81), "move 1 of 2: source reaches outside"},
        {"a source past the bottom", with(first + 2, 31), "move 1 of 2: source reaches outside"},
        {"a destination past the right", with(first + 8, 81), "move 1 of 2: destination reaches outside"},
        {"a destination past the bottom", with(second + 10, 41), "move 2 of 2: destination reaches outside"},
        {"more than twice the frame's area",
         marshalMoves(100, 50, std::vector<MoveRecord>(3, MoveRecord{0, 0, 100, 50, 0, 0})),
         "move 3 of 3: more than twice the frame's area moved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseMoves(c.payload);
        ASSERT_FALSE(parsed);
        // Looks for a part of the message, so the wording around it may change, while the numbers
        // and the move named must stay right.
        EXPECT_NE(parsed.error().message().find(c.says), std::string::npos) << parsed.error().message();
    }
}

}  // namespace
}  // namespace brindle
