/*
 * Checks the file transfer wire forms: binary chunks of kind 7 and the JSON messages around them.
 * Chunks are built, decoded and compared, then pushed past their limits. Both forms depend on the
 * session's files feature, but they differ without it: a chunk fails to decode, while a JSON
 * message decodes as type unknown.
 */
#include <gtest/gtest.h>

#include "core/protocol/file_payload.h"
#include "core/protocol/wire_message.h"

namespace brindle {
namespace {

using namespace brindle::protocol;

const SessionProtocol kFiles{ProtocolVersion::v2, FeatureSet{Feature::files}};

TEST(FilePayload, ChunkRoundTripsThroughTheDecoderOnlyWithTheFeature) {
    const Bytes data{1, 2, 3, 4, 5};
    // The values need the full width of their fields: the transfer id has eight different bytes,
    // 513 does not fit in one byte, and 1 << 40 does not fit in 32 bits.
    const Bytes payload = fileChunkPayload(0x0102030405060708ull, 513, 1ull << 40, data);
    ASSERT_EQ(payload.size(), kFilePayloadHeaderSize + data.size());
    EXPECT_EQ(payload[0], kFilePayloadKind);
    EXPECT_EQ(payload[1], 0x08);  // little-endian
    auto msg = decodeWirePayload(payload, kFiles);
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(msg->Type, MessageType::fileData);
    EXPECT_EQ(msg->Transfer, 0x0102030405060708);
    EXPECT_EQ(msg->Index, 513);
    EXPECT_EQ(msg->Offset, std::int64_t{1} << 40);
    // Frame holds just the file's bytes here, since the header has already been split into
    // Transfer, Index and Offset.
    EXPECT_EQ(msg->Frame, data);
    // Elsewhere kind 7 is as unknown as any other byte.
    EXPECT_FALSE(decodeWirePayload(payload, {}));
    EXPECT_FALSE(decodeWirePayload(payload, {ProtocolVersion::v2, FeatureSet{Feature::rtt}}));
}

TEST(FilePayload, RefusesChunksOutOfItsBounds) {
    const Bytes one{9};
    // Dropping the single data byte leaves a bare header, and a chunk without data is refused.
    Bytes empty = fileChunkPayload(1, 0, 0, one);
    empty.pop_back();
    EXPECT_FALSE(decodeWirePayload(empty, kFiles));
    EXPECT_FALSE(decodeWirePayload(fileChunkPayload(0, 0, 0, one), kFiles));  // no transfer
    // An offset with all 64 bits set is refused even though the field can carry it.
    EXPECT_FALSE(decodeWirePayload(fileChunkPayload(1, 0, ~0ull, one), kFiles));
    // The largest chunk passes and one byte more fails, so the limit is inclusive.
    EXPECT_TRUE(decodeWirePayload(fileChunkPayload(1, 0, 0, Bytes(kMaxFileChunk, 1)), kFiles));
    EXPECT_FALSE(decodeWirePayload(fileChunkPayload(1, 0, 0, Bytes(kMaxFileChunk + 1, 1)), kFiles));
}

TEST(FilePayload, FileMessagesRoundTripAndMeanNothingWithoutTheFeature) {
    WireMessage entry = messageOfType(MessageType::fileEntry);
    entry.Transfer = 3;
    entry.Index = 0;
    entry.Path = "Photos/a.jpg";
    entry.Size = 0;
    const std::string json = encodeWireMessage(entry);
    // Index and size are written even when 0: a peer reads them as required.
    EXPECT_NE(json.find("\"index\":0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"size\":0"), std::string::npos) << json;
    auto back = decodeWirePayload(asBytes(json), kFiles);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, entry);
    WireMessage offer = messageOfType(MessageType::fileOffer);
    offer.Transfer = 1;
    offer.Count = 2;
    offer.Size = 10;
    offer.Name = "2 items";
    // Unlike the entry, the offer carries a count and a name, with Size beside them.
    back = decodeWirePayload(asBytes(encodeWireMessage(offer)), kFiles);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, offer);
    // Just the transfer id is set, as the type alone has to decide the outcome: the default
    // session must turn each of these into unknown, without an error.
    for (auto type : {MessageType::fileOffer, MessageType::fileAnswer, MessageType::fileEntry, MessageType::fileEnd,
                      MessageType::fileCancel, MessageType::fileDone}) {
        auto m = messageOfType(type);
        m.Transfer = 1;
        auto v1 = decodeWirePayload(asBytes(encodeWireMessage(m)), {});
        ASSERT_TRUE(v1);
        EXPECT_EQ(v1->Type, MessageType::unknown) << messageTypeName(type);
    }
}

}  // namespace
}  // namespace brindle
