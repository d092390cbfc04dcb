/*
 * Checks the binary cursor image (kind 5) and the JSON message that carries a cursor's id and
 * position. Images are marshalled, compared byte by byte and parsed back, then damaged one field
 * at a time to pin the exact error for each refusal. The same bytes also go through the general
 * payload decoder, which accepts them only in a session with the cursor feature. The byte offsets
 * used for the damage follow the layout that the first test spells out, so a layout change has to
 * be made in both places.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/cursor_payload.h"
#include "core/protocol/wire_message.h"

namespace brindle {
namespace {

using namespace brindle::protocol;

// Overwrites one 16-bit header field, low byte first. The field offsets are 1 for the id, 3 and 5
// for width and height, 7 and 9 for the hot spot.
void setField(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(CursorPayload, MarshalledShapeParsesBackExactly) {
    // Each colour here is no larger than its pixel's alpha, as premultiplied pixels require.
    // 0x7F7F0000 sits right on that limit, with red equal to alpha.
    const std::vector<std::uint32_t> argb = {0xFF102030, 0x80404040, 0x00000000, 0xFFFFFFFF, 0x7F7F0000, 0x01010101};
    const Bytes payload = marshalCursorShape(513, 3, 2, 2, 1, argb);
    // Id 513 is 0x0201 and so travels as 01 02. The first pixel, 0xFF102030, follows the 11-byte
    // header as blue, green, red, alpha.
    const Bytes head{5, 0x01, 0x02, 3, 0, 2, 0, 2, 0, 1, 0, 0x30, 0x20, 0x10, 0xFF};
    ASSERT_EQ(payload.size(), 11u + 6 * 4);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    auto parsed = parseCursorShape(payload);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->id, 513);
    EXPECT_EQ(parsed->width, 3);
    EXPECT_EQ(parsed->height, 2);
    EXPECT_EQ(parsed->hotX, 2);
    EXPECT_EQ(parsed->hotY, 1);
    EXPECT_EQ(parsed->pixels.size(), 24u);
    // The largest image and the last id are allowed.
    const std::vector<std::uint32_t> big(256 * 256, 0xFF000000);
    EXPECT_TRUE(parseCursorShape(marshalCursorShape(65535, 256, 256, 255, 255, big)));
}

TEST(CursorPayload, RefusesWhatAHostileHostCouldSend) {
    // Twelve opaque pixels take 48 bytes, so the good payload is 11 + 48 = 59 bytes long; the two
    // length errors below count from that.
    const std::vector<std::uint32_t> argb(4 * 3, 0xFF336699);
    const Bytes good = marshalCursorShape(7, 4, 3, 1, 1, argb);
    ASSERT_TRUE(parseCursorShape(good));
    // Works on a fresh copy, so a case carries just its own damage.
    auto with = [&](std::size_t at, int v) {
        Bytes b = good;
        setField(b, at, v);
        return b;
    };
    Bytes otherKind = good;
    otherKind[0] = 4;
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes shortBy = good;
    shortBy.pop_back();
    Bytes notPremultiplied = good;
    // Pixels start at 11 with 4 bytes each, and alpha is the last of the four. Pixel 5 then has
    // alpha 0x10 under a red of 0x33.
    notPremultiplied[11 + 4 * 5 + 3] = 0x10;  // pixel 5's alpha under its colours
    const struct {
        const char* name;
        Bytes payload;
        std::string error;
    } cases[] = {
        {"header cut", Bytes(good.begin(), good.begin() + 10), "cursor payload: 10 bytes, shorter than its 11-byte header"},
        {"other kind", otherKind, "cursor payload: kind 4, not 5"},
        {"id 0", with(1, 0), "cursor payload: id 0"},
        {"zero wide", with(3, 0), "cursor payload: size 0x3 is outside 1..256"},
        {"too tall", with(5, 257), "cursor payload: size 4x257 is outside 1..256"},
        {"huge claimed size, few bytes", with(3, 65535), "cursor payload: size 65535x3 is outside 1..256"},
        {"hot spot right of it", with(7, 4), "cursor payload: hot spot 4,1 is outside the image"},
        {"hot spot below it", with(9, 3), "cursor payload: hot spot 1,3 is outside the image"},
        {"a byte more", trailing, "cursor payload: 60 bytes, a 4x3 image needs 59"},
        {"a byte less", shortBy, "cursor payload: 58 bytes, a 4x3 image needs 59"},
        {"not premultiplied", notPremultiplied, "cursor payload: pixel 5 is not premultiplied"},
    };
    // The full message is compared, so the order of checks matters too: a claimed width of 65535
    // must be reported as out of range, not as a wrong length. In "size 0x3" the text means width
    // 0 by height 3, not a hexadecimal number.
    for (const auto& c : cases) {
        auto parsed = parseCursorShape(c.payload);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().message(), c.error) << c.name;
    }
}

TEST(CursorPayload, ReadOnlyWhereTheSessionTurnedTheFeatureOn) {
    const Bytes shape = marshalCursorShape(1, 1, 1, 0, 0, std::vector<std::uint32_t>{0xFF000000});
    const SessionProtocol v1{}, v2Without{ProtocolVersion::v2, {Feature::moves, Feature::ping}},
        v2With{ProtocolVersion::v2, {Feature::cursor}};
    EXPECT_FALSE(decodeWirePayload(shape, v1));
    EXPECT_FALSE(decodeWirePayload(shape, v2Without));
    auto m = decodeWirePayload(shape, v2With);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->Type, MessageType::cursorShape);
    // Frame keeps the whole payload, header included, so it can be handed to the shape parser
    // later.
    EXPECT_EQ(m->Frame, shape);
    Bytes bad = shape;
    // Clears the low byte of the width, which was 1. The decoder must therefore check the shape
    // itself and not just its kind byte.
    bad[3] = 0;
    EXPECT_FALSE(decodeWirePayload(bad, v2With));
}

TEST(CursorMessage, JsonCarriesTheIdAndThePosition) {
    WireMessage m;
    m.Type = MessageType::cursor;
    m.CursorID = 12;
    // The position is a pair of signed numbers, and a negative coordinate must survive the trip.
    m.CursorPos = std::array<std::int64_t, 2>{0, -3};
    const std::string text = encodeWireMessage(m);
    EXPECT_EQ(text, R"({"type":"cursor","cursorId":12,"cursorPos":[0,-3]})");
    auto back = decodeWireJSON(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, m);
    // A pair of the wrong length, a string inside the pair, an object in its place and an id given
    // as a string each fail the whole message; none falls back to a default.
    for (const char* bad : {R"({"type":"cursor","cursorPos":[1]})", R"({"type":"cursor","cursorPos":[1,"2"]})",
                            R"({"type":"cursor","cursorPos":{"x":1}})", R"({"type":"cursor","cursorId":"3"})"})
        EXPECT_FALSE(decodeWireJSON(bad)) << bad;
    // A message without either field names nothing.
    auto bare = decodeWireJSON(R"({"type":"cursor"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->CursorID, 0);
    EXPECT_FALSE(bare->CursorPos);
}

}  // namespace
}  // namespace brindle
