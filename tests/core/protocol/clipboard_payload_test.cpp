// The clipboard's wire forms: the kind 6 piece, the "clipboard" and "clipboardRefused" messages,
// which only a session with "clipboard" reads, and the rules an item must meet.
#include <gtest/gtest.h>

#include "core/clipboard/clipboard.h"
#include "core/protocol/clipboard_payload.h"
#include "core/protocol/wire_message.h"

namespace brindle {
namespace {

using namespace brindle::protocol;

// The one session here with the clipboard feature. The two after it, v2 with other features and a
// default-constructed one, serve as the sessions in which the same bytes must not be recognised.
const SessionProtocol kOn{ProtocolVersion::v2, FeatureSet{Feature::clipboard}};
const SessionProtocol kV2Without{ProtocolVersion::v2, FeatureSet{Feature::moves, Feature::rtt}};
const SessionProtocol kV1{};

// The length comes from the view, so an embedded NUL survives when the caller states the length. A
// bare literal is cut at its first NUL.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ClipboardPayload, RoundTripsAPieceAndItsMessages) {
    const Bytes data = text("héllo");
    // The id is the largest 32-bit value and the offset needs more than 16 bits, so a field
    // handled too narrowly comes back different: 65536 cut to 16 bits would read as 0.
    const Bytes payload = clipboardChunk(0xFFFFFFFF, 65536, data);
    ASSERT_EQ(payload.size(), kClipboardChunkHeaderSize + data.size());
    auto m = decodeWirePayload(payload, kOn);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->Type, MessageType::clipboardData);
    // Frame still includes the piece's header, which is why it can be parsed again for the id and
    // the offset.
    auto piece = parseClipboardChunk(m->Frame);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->id, 0xFFFFFFFF);
    EXPECT_EQ(piece->offset, 65536u);
    EXPECT_EQ(Bytes(piece->data.begin(), piece->data.end()), data);

    WireMessage announce = messageOfType(MessageType::clipboard);
    announce.ClipID = 7;
    announce.ClipFormat = std::string(clipboard::kTextFormat);
    announce.ClipSize = 5;
    const std::string json = encodeWireMessage(announce);
    // Comparing the exact text pins the key names and their order, which a round trip alone would
    // not catch if both directions changed together.
    EXPECT_EQ(json, R"({"type":"clipboard","clipId":7,"clipFormat":"text/plain;charset=utf-8","clipSize":5})");
    WireMessage refused = messageOfType(MessageType::clipboardRefused);
    refused.ClipID = 7;
    refused.Error = "too big";
    for (const WireMessage& sent : {announce, refused}) {
        const std::string j = encodeWireMessage(sent);
        auto back = decodeWirePayload(text(j), kOn);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, sent);
    }
}

// A session that did not turn the feature on reads none of it: the messages are unknown and a
// kind 6 payload is as unknown as any other byte.
TEST(ClipboardPayload, IsUnknownWithoutTheFeature) {
    const Bytes piece = clipboardChunk(1, 0, text("x"));
    const Bytes announce = text(R"({"type":"clipboard","clipId":1,"clipFormat":"image/png","clipSize":9})");
    const Bytes refused = text(R"({"type":"clipboardRefused","clipId":1,"error":"no"})");
    for (const SessionProtocol& p : {kV1, kV2Without}) {
        SCOPED_TRACE(describe(p));
        EXPECT_FALSE(decodeWirePayload(piece, p));
        for (const Bytes& b : {announce, refused}) {
            // The JSON messages still decode, but to type unknown, whereas the binary piece above
            // does not decode at all.
            auto m = decodeWirePayload(b, p);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->Type, MessageType::unknown);
        }
    }
}

TEST(ClipboardPayload, RefusesMalformedPieces) {
    Bytes idZero = clipboardChunk(1, 0, text("x"));
    // The id was 1, so its one nonzero byte is the one right after the kind byte; clearing it
    // leaves id 0 in an otherwise valid piece.
    idZero[1] = 0;
    struct Case {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"header only", clipboardChunk(1, 0, {})},
        {"short header", Bytes{kClipboardPayloadKind, 1, 0, 0}},
        {"id 0", idZero},
        {"over 64 KiB", clipboardChunk(1, 0, Bytes(kMaxClipboardChunk + 1, 'a'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeWirePayload(c.payload, kOn));
    }
    // The size limit is inclusive: this piece is one byte smaller than the refused one in the
    // table.
    EXPECT_TRUE(decodeWirePayload(clipboardChunk(1, 0, Bytes(kMaxClipboardChunk, 'a')), kOn));
}

TEST(ClipboardItem, IsCheckedByItsFormat) {
    // The eight-byte PNG signature and two zero bytes, with no real image behind it. It is
    // expected to pass, so the item check does not go as far as decoding the picture.
    const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
    struct Case {
        const char* name;
        std::string_view format;
        Bytes data;
        bool good;
    } cases[] = {
        {"ascii", clipboard::kTextFormat, text("hello"), true},
        {"non-ASCII and NUL", clipboard::kTextFormat, text(std::string_view("\xc3\xa9\0\xe2\x82\xac\xf0\x9f\x98\x80", 10)), true},
        {"broken UTF-8", clipboard::kTextFormat, text("\xc3"), false},
        {"overlong UTF-8", clipboard::kTextFormat, text("\xc0\xaf"), false},
        {"a surrogate", clipboard::kTextFormat, text("\xed\xa0\x80"), false},
        {"png", clipboard::kPngFormat, png, true},
        {"not a png", clipboard::kPngFormat, text("GIF89a.."), false},
        {"unknown format", "text/html", text("<b>"), false},
    };
    // The second case passes its length, 10, because of the NUL inside it: 2 bytes, then the NUL,
    // then 3 and 4 bytes. The refused texts are a lead byte without its continuation, "/" spelled
    // in two bytes, and U+D800 encoded as if it were a character.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboard::checkItem({std::string(c.format), c.data}).has_value(), c.good);
    }
    // Characters are counted, not bytes: the text is 3 bytes long, but the last two form one
    // character.
    EXPECT_EQ(clipboard::describeItem({std::string(clipboard::kTextFormat), text("h\xc3\xa9")}), "2 characters of text");
    EXPECT_EQ(clipboard::describeItem({std::string(clipboard::kPngFormat), Bytes(3 * 1024 * 1024, 0)}),
              "an image of 3.0 MiB");
}

}  // namespace
}  // namespace brindle
