#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/transport/framed_conn.h"
#include "core/protocol/move_payload.h"
#include "core/protocol/wire_message.h"
#include "support/fake_stream.h"

namespace brindle::transport {
namespace {

using namespace brindle::transport;
using namespace brindle::protocol;


using namespace std::chrono_literals;
using testing::FakeStream;

// Upper bound for anything a test waits on; reached only when the code under test is broken.
constexpr auto kGenerous = 30s;

// --- helpers -------------------------------------------------------------------------------

Bytes u32be(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

// A kind-2 payload of `size` bytes with a valid header, the rest filled with `fill`.
std::shared_ptr<const Bytes> tilePart(std::size_t size, std::uint8_t fill = 0xAB) {
    auto b = std::make_shared<Bytes>(size, fill);
    (*b)[0] = kTilesPayloadKind;
    (*b)[1] = 64, (*b)[2] = 0, (*b)[3] = 48, (*b)[4] = 0;
    return b;
}

// A kind-2 payload of exactly `size` (at least 19) bytes that decodes: one tile record whose
// JPEG bytes fill the rest.
std::shared_ptr<const Bytes> tileSet(std::size_t size, std::uint8_t fill = 0xAB) {
    return std::make_shared<const Bytes>(
        marshalBinaryTiles(64, 48, std::vector<EncodedTile>{{0, 0, 64, 48, Bytes(size - 19, fill)}}));
}

Status writeFrame(net::Stream& s, ByteView payload) {
    if (auto st = s.write(u32be(static_cast<std::uint32_t>(payload.size()))); !st) return st;
    return s.write(payload);
}

Result<Bytes> readFrame(net::Stream& s) {
    std::array<std::uint8_t, 4> h{};
    if (auto st = net::readFull(s, h); !st) return fail(st.error());
    Bytes payload((std::size_t{h[0]} << 24) | (std::size_t{h[1]} << 16) | (std::size_t{h[2]} << 8) | h[3]);
    if (auto st = net::readFull(s, payload); !st) return fail(st.error());
    return payload;
}

WireMessage msgOfType(MessageType type, std::string nonce = {}) {
    WireMessage m;
    m.Type = type;
    m.Nonce = std::move(nonce);
    return m;
}

// A control message told apart from others by its name.
WireMessage marker(std::string name, std::string nonce = {}) {
    WireMessage m = msgOfType(MessageType::input, std::move(nonce));
    m.DeviceName = std::move(name);
    return m;
}

bool isJson(const Bytes& payload) { return !payload.empty() && payload[0] == '{'; }

// A connection on one end of a fake link; the test plays the peer on the other. Closing both
// ends before joining releases every thread the test started.
struct Harness {
    explicit Harness(std::size_t capacity = 1 << 20)
        : link(testing::makeFakeStreamPair(capacity)), conn(FramedConn::create(link.a->handle())), peer(*link.b) {
        peer.setReadDeadline(Clock::now() + kGenerous);
        peer.setWriteDeadline(Clock::now() + kGenerous);
        conn->setReadDeadline(Clock::now() + kGenerous);
    }
    ~Harness() {
        conn->close();
        peer.close();
        for (auto& t : threads) t.join();
    }
    template <class F>
    void spawn(F&& f) {
        threads.emplace_back(std::forward<F>(f));
    }

    testing::FakeStreamPair link;
    std::shared_ptr<FramedConn> conn;
    FakeStream& peer;
    std::vector<std::thread> threads;
};

// --- messages ------------------------------------------------------------------------------

TEST(WireMessage, JsonLeavesOutEmptyFieldsButType) {
    EXPECT_EQ(encodeWireMessage({}), R"({"type":""})");
    WireMessage m = msgOfType(MessageType::hello);
    m.Width = 0;
    m.OK = false;
    m.Input = InputEvent{};
    EXPECT_EQ(encodeWireMessage(m), R"({"type":"hello","input":{"kind":""}})");
}

TEST(WireMessage, JsonRoundTripsEveryFieldUnderItsKey) {
    WireMessage m;
    m.Type = MessageType::hello;
    m.Version = "2";
    m.Nonce = "bm9uY2U";
    m.DeviceID = "ABCD-EFGH";
    m.DeviceName = "Büro PC";
    m.PublicKey = "cHVi";
    m.CertFingerprint = "AA:BB";
    m.Signature = "c2ln";
    m.Proof = "cHJvb2Y";
    m.OK = true;
    m.Error = "none";
    m.Width = 1920;
    m.Height = -1;
    m.Frame = {0xFF, 0xD8, 0x00, 0x01};
    m.Input = InputEvent{InputKind::key, 0, 0, 0, true, 65, 0};
    m.Timestamp = 1700000000123;

    const auto text = encodeWireMessage(m);
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j.size(), 16u);
    for (const char* k : {"type", "version", "nonce", "deviceId", "deviceName", "publicKey", "certFingerprint",
                          "signature", "proof", "ok", "error", "width", "height", "frame", "input", "timestamp"})
        EXPECT_TRUE(j.contains(k)) << k;
    EXPECT_EQ(j["frame"], "/9gAAQ==");  // standard alphabet, padded
    EXPECT_EQ(decodeWireJSON(text), m);
}

TEST(WireMessage, JsonMatchesKeysInAnyCaseSkipsUnknownAndReadsNullAsAbsent) {
    auto m = decodeWireJSON(
        R"({"TYPE":"hello","DeviceId":"abc","extra":{"x":[1]},"width":null,"OK":true,)"
        R"("Input":{"KIND":"key","Key":65},"frame":null,"proof":null})");
    ASSERT_TRUE(m) << m.error().message();
    WireMessage want = msgOfType(MessageType::hello);
    want.DeviceID = "abc";
    want.OK = true;
    want.Input = InputEvent{InputKind::key, 0, 0, 0, false, 65, 0};
    EXPECT_EQ(*m, want);

    auto noInput = decodeWireJSON(R"({"type":"x","input":null})");
    ASSERT_TRUE(noInput);
    EXPECT_EQ(noInput->Type, MessageType::unknown);
    ASSERT_TRUE(noInput);
    EXPECT_FALSE(noInput->Input);
}

TEST(WireMessage, JsonRefusesMalformedTextAndWrongTypes) {
    for (const char* text : {"", "{", R"({"type":"a")", "[1]", "null", "\"hello\"", R"({"type":5})",
                             R"({"ok":"true"})", R"({"width":"5"})", R"({"width":1.5})", R"({"height":1e3})",
                             R"({"timestamp":18446744073709551615})", R"({"frame":"@@@@"})", R"({"frame":5})",
                             R"({"input":5})", R"({"input":{"x":"1"}})", R"({"nonce":["a"]})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeWireJSON(text));
    }
}

// Documents past the bounds are refused in one linear pass, before any object is built: a
// 1 MiB object of short keys would otherwise cost seconds of key scans.
TEST(WireMessage, JsonPastItsBoundsIsRefusedAndWithinThemRead) {
    auto object = [](std::size_t keys) {
        std::string t = R"({"type":"ping")";
        for (std::size_t i = 0; i < keys; ++i) t += ",\"k" + std::to_string(i) + "\":0";
        return t + "}";
    };
    auto nested = [](std::size_t depth) {
        return R"({"type":"ping","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    auto array = [](std::size_t n) {
        std::string t = R"({"type":"ping","x":[)";
        for (std::size_t i = 0; i < n; ++i) t += i ? ",0" : "0";
        return t + "]}";
    };
    const std::pair<std::string, bool> cases[] = {
        {object(127), true},        // 128 keys with "type"
        {object(128), false},
        {object(100000), false},
        {nested(16), true},
        {nested(17), false},
        {array(128), true},
        {array(129), false},
        {R"({"type":"ping","x":")" + std::string(64 * 1024, 'a') + "\"}", true},
        {R"({"type":"ping","x":")" + std::string(64 * 1024 + 1, 'a') + "\"}", false},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE(text.substr(0, 60) + "… (" + std::to_string(text.size()) + " bytes)");
        auto m = decodeWireJSON(text);
        EXPECT_EQ(m.has_value(), accepted);
        if (!accepted) {
            EXPECT_EQ(m.error().message(), "message is not valid JSON");
        }
    }
    // Values in all: a hundred arrays of a hundred, each within its own bounds.
    std::string row = "[0";
    for (int i = 1; i < 100; ++i) row += ",0";
    row += "]";
    std::string many = R"({"type":"ping","x":[)" + row;
    for (int i = 1; i < 100; ++i) many += "," + row;
    EXPECT_FALSE(decodeWireJSON(many + "]}"));
}

Bytes framePayload(std::uint8_t kind, std::uint16_t w, std::uint16_t h, std::size_t total) {
    Bytes b(total, 0x5A);
    if (total > 0) b[0] = kind;
    if (total > 2) b[1] = static_cast<std::uint8_t>(w), b[2] = static_cast<std::uint8_t>(w >> 8);
    if (total > 4) b[3] = static_cast<std::uint8_t>(h), b[4] = static_cast<std::uint8_t>(h >> 8);
    return b;
}

TEST(WireMessage, PayloadDecoderSortsJsonFramesAndTiles) {
    const std::string invalid = "remote frame dimensions are invalid";
    struct Case {
        const char* name;
        Bytes payload;
        std::string wantError;  // empty: decodes
        MessageType wantType;
    };
    const Case cases[] = {
        {"empty", {}, "empty message", MessageType::unknown},
        {"unknown kind", {3, 1, 0, 1, 0, 0}, "unknown remote message type", MessageType::unknown},
        {"zero kind", {0, 1, 0, 1, 0, 0}, "unknown remote message type", MessageType::unknown},
        {"json array", toBytes("[1]"), "unknown remote message type", MessageType::unknown},
        {"json", toBytes(R"({"type":"bye"})"), "", MessageType::unknown},
        {"frame header only", framePayload(1, 640, 480, 5), invalid, MessageType::unknown},
        {"frame smallest", framePayload(1, 1, 1, 6), "", MessageType::frame},
        {"frame width 0", framePayload(1, 0, 480, 100), invalid, MessageType::unknown},
        {"frame height 0", framePayload(1, 640, 0, 100), invalid, MessageType::unknown},
        {"frame width 8193", framePayload(1, 8193, 480, 100), invalid, MessageType::unknown},
        {"frame 8192 square", framePayload(1, 8192, 8192, 100), "", MessageType::frame},
        {"frame jpeg at limit", framePayload(1, 640, 480, 5 + 5 * 1024 * 1024), "", MessageType::frame},
        {"frame jpeg over limit", framePayload(1, 640, 480, 6 + 5 * 1024 * 1024), invalid, MessageType::unknown},
        {"tiles too short", framePayload(2, 640, 480, 6), invalid, MessageType::unknown},
        {"tiles smallest", Bytes{2, 0x80, 0x02, 0xE0, 0x01, 0, 0}, "", MessageType::tiles},
        {"tiles count without records", framePayload(2, 640, 480, 7), invalid, MessageType::unknown},
        {"tiles height 8193", framePayload(2, 640, 8193, 50), invalid, MessageType::unknown},
        {"tiles width 0", framePayload(2, 0, 480, 50), invalid, MessageType::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = decodeWirePayload(c.payload);
        if (!c.wantError.empty()) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().message(), c.wantError);
            continue;
        }
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->Type, c.wantType);
    }

    auto frame = decodeWirePayload(Bytes{1, 0x80, 0x07, 0x38, 0x04, 0xFF, 0xD8});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Width, 1920);
    EXPECT_EQ(frame->Height, 1080);
    EXPECT_EQ(frame->Frame, (Bytes{0xFF, 0xD8}));

    const Bytes tiles = {2, 0x2C, 0x01, 0xC8, 0x00, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0xFF, 0xD8};
    auto t = decodeWirePayload(tiles);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Frame, tiles);
    EXPECT_EQ(t->Width, 300);
    EXPECT_EQ(t->Height, 200);
}

TEST(FramedConn, PartDeadlineAllowsAtLeastTwoSecondsAndSixtyFourKilobytesASecond) {
    EXPECT_EQ(partTimeout(1), 2s);
    EXPECT_EQ(partTimeout(2 * 65536), 2s);
    EXPECT_EQ(partTimeout(3 * 65536), 3s);
    EXPECT_EQ(partTimeout(10 * 65536 + 32768), 10500ms);
    EXPECT_EQ(partTimeout(kMaxMessageSize), 128s);
}

// --- writing -------------------------------------------------------------------------------

TEST(FramedConn, SendIsFramedAndDecodedByAPeerConnection) {
    Harness h;
    EXPECT_TRUE(h.link.a->noDelay());
    h.link.a->setRemoteAddress("10.0.0.7:5900");
    EXPECT_EQ(h.conn->remoteAddress(), "10.0.0.7:5900");

    auto peerConn = FramedConn::create(h.link.b->handle());
    peerConn->setReadDeadline(Clock::now() + kGenerous);
    WireMessage hello = msgOfType(MessageType::hello, "n1");
    hello.Input = InputEvent{InputKind::move, 3, 4, 0, false, 0, 0};
    ASSERT_TRUE(h.conn->send(hello));
    EXPECT_EQ(peerConn->receive(), hello);

    ASSERT_TRUE(peerConn->send(marker("welcome")));
    EXPECT_EQ(h.conn->receive(), marker("welcome"));
    // Its write deadline ends with the write, as the stream is shared.
    EXPECT_EQ(h.link.a->writeDeadline(), std::nullopt);
    peerConn->close();
}

TEST(FramedConn, MessageOfExactlyTheLimitIsWrittenAndOneByteMoreRefused) {
    Harness h;
    auto big = tilePart(kMaxMessageSize);
    ASSERT_TRUE(h.conn->offerCapture({big}, {Rect{0, 0, 64, 48}}));

    auto over = h.conn->offerCapture({tilePart(kMaxMessageSize + 1)}, {Rect{}});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "outgoing message exceeds the protocol limit");
    auto empty = h.conn->offerCapture({tilePart(10), std::make_shared<Bytes>()}, {Rect{}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "outgoing message exceeds the protocol limit");

    auto got = readFrame(h.peer);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *big);

    // A control message too long to frame is refused without ending the connection.
    WireMessage huge = msgOfType(MessageType::frame);
    huge.Frame.assign(kMaxMessageSize, 1);
    auto refused = h.conn->send(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "outgoing message exceeds the protocol limit");
    EXPECT_FALSE(h.conn->err());
    ASSERT_TRUE(h.conn->send(marker("after")));
    auto after = readFrame(h.peer);
    ASSERT_TRUE(after);
    EXPECT_EQ(decodeWirePayload(*after)->DeviceName, "after");
}

TEST(FramedConn, ControlMessageWaitsForAtMostThePartBeingWritten) {
    constexpr std::size_t kPart = 40 * 1024, kCapacity = 64 * 1024;
    constexpr int kParts = 20;
    Harness h(kCapacity);
    for (int i = 0; i < kParts; ++i)
        ASSERT_TRUE(h.conn->offerCapture({tilePart(kPart, static_cast<std::uint8_t>(i))}, {Rect{i, 0, i + 1, 1}}));
    // The reader lags: the writer is stuck inside a part with the rest still queued.
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));
    const std::size_t startedParts = h.link.a->bytesWritten() / (kPart + 4) + 1;

    std::atomic<bool> sent{false};
    h.spawn([&] { sent = h.conn->send(marker("control")).has_value(); });
    ASSERT_TRUE(h.conn->waitQueuedControl(1, Clock::now() + kGenerous));
    EXPECT_EQ(h.conn->queuedControlCount(), 1u);

    int partsBefore = 0, partsAfter = 0;
    bool seen = false;
    for (int n = 0; n < kParts + 1; ++n) {
        auto f = readFrame(h.peer);
        ASSERT_TRUE(f) << f.error().message();
        if (isJson(*f)) {
            ASSERT_FALSE(seen);
            seen = true;
            EXPECT_EQ(decodeWirePayload(*f)->DeviceName, "control");
            continue;
        }
        EXPECT_EQ((*f)[5], static_cast<std::uint8_t>(partsBefore + partsAfter)) << "parts out of order";
        (seen ? partsAfter : partsBefore)++;
    }
    EXPECT_TRUE(seen);
    EXPECT_LE(static_cast<std::size_t>(partsBefore), startedParts);
    EXPECT_EQ(partsBefore + partsAfter, kParts);
    h.threads.back().join();
    h.threads.pop_back();
    EXPECT_TRUE(sent);
}

TEST(FramedConn, TakePendingDropsQueuedPartsUnsentAndReturnsTheirRegions) {
    constexpr std::size_t kCapacity = 16 * 1024;
    Harness h(kCapacity);
    auto blocker = tilePart(4 * kCapacity);
    ASSERT_TRUE(h.conn->offerCapture({blocker}, {Rect{0, 0, 1, 1}}));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));

    const Rect r1{0, 0, 10, 10}, r2{10, 0, 20, 10}, r3{0, 10, 20, 20};
    ASSERT_TRUE(h.conn->offerCapture({tilePart(100)}, {r1}));
    ASSERT_TRUE(h.conn->offerCapture({tilePart(100)}, {r2}));
    ASSERT_TRUE(h.conn->offerCapture({tilePart(100)}, {r3}));
    EXPECT_EQ(h.conn->pendingCount(), 3u);

    auto dropped = h.conn->takePending();
    EXPECT_EQ(dropped.rects, (std::vector<Rect>{r1, r2, r3}));
    EXPECT_EQ(h.conn->pendingCount(), 0u);
    EXPECT_FALSE(dropped.wholeFrame) << "tile sets are no whole frame";
    auto again = h.conn->takePending();
    EXPECT_TRUE(again.rects.empty());
    EXPECT_FALSE(again.wholeFrame);
    auto whole = std::make_shared<Bytes>(*tilePart(100));
    (*whole)[0] = kJpegPayloadKind;
    ASSERT_TRUE(h.conn->offerCapture({whole}, {r1}));
    EXPECT_TRUE(h.conn->takePending().wholeFrame);

    // After the part in flight, the next thing on the wire is a later message, not a dropped part.
    auto first = readFrame(h.peer);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), blocker->size());
    ASSERT_TRUE(h.conn->send(marker("marker")));
    auto next = readFrame(h.peer);
    ASSERT_TRUE(next);
    EXPECT_EQ(decodeWirePayload(*next)->DeviceName, "marker");
}

TEST(FramedConn, OfferWithMultiplePartsKeepsItsRegionsUntilItsLastPartIsTaken) {
    constexpr std::size_t kCapacity = 16 * 1024;
    Harness h(kCapacity);
    const Rect whole{0, 0, 64, 48};
    // The first part blocks the writer; the other two stay queued.
    ASSERT_TRUE(h.conn->offerCapture({tilePart(4 * kCapacity), tilePart(100), tilePart(100)}, {whole}));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));
    EXPECT_EQ(h.conn->pendingCount(), 2u);
    auto dropped = h.conn->takePending();
    EXPECT_EQ(dropped.rects, std::vector<Rect>{whole});
}

TEST(FramedConn, OfferRefusesBadInputWithoutQueueing) {
    Harness h;
    EXPECT_TRUE(h.conn->offerCapture({}, {Rect{0, 0, 1, 1}}));
    EXPECT_FALSE(h.conn->offerCapture({tilePart(10), nullptr}, {}));
    EXPECT_EQ(h.conn->pendingCount(), 0u);
    EXPECT_EQ(h.link.a->bytesWritten(), 0u);
}

TEST(FramedConn, WriteFailureIsLatchedAndReturnedWithoutWritingAgain) {
    Harness h;
    h.link.a->failNextWrite(Error("connection reset by peer"));
    auto first = h.conn->send(msgOfType(MessageType::hello));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "connection reset by peer");
    ASSERT_TRUE(h.conn->err());
    EXPECT_EQ(h.conn->err()->message(), "connection reset by peer");

    auto again = h.conn->send(msgOfType(MessageType::hello));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "connection reset by peer");
    auto offer = h.conn->offerCapture({tilePart(100)}, {Rect{}});
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().message(), "connection reset by peer");
    EXPECT_EQ(h.link.a->bytesWritten(), 0u);
    EXPECT_TRUE(h.link.a->isClosed());
}

TEST(FramedConn, PartWriteFailureMidwayLatchesItsError) {
    Harness h;
    h.link.a->failWritesAfter(1000, Error("broken pipe"));
    ASSERT_TRUE(h.conn->offerCapture({tilePart(5000)}, {Rect{}}));
    // The connection closes its stream on failure, so the peer sees the end after the bytes
    // that got through.
    Bytes got(1000);
    ASSERT_TRUE(net::readFull(h.peer, got));
    std::uint8_t more;
    auto end = h.peer.read({&more, 1});
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().isClosed());
    ASSERT_TRUE(h.conn->err());
    EXPECT_EQ(h.conn->err()->message(), "broken pipe");
    EXPECT_GT(h.conn->lastWrite(), Clock::duration::zero());
}

TEST(FramedConn, FailKeepsTheFirstErrorAndClosesTheStreamOnce) {
    auto link = testing::makeFakeStreamPair();
    {
        auto conn = FramedConn::create(link.a->handle());
        conn->setReadDeadline(Clock::now() + kGenerous);
        std::thread reader([&] {
            auto r = conn->receive();
            EXPECT_FALSE(r);
        });
        conn->fail(Error("first"));
        conn->fail(Error("second"));
        conn->close();
        reader.join();  // a blocked receive is released by the close
        ASSERT_TRUE(conn->err());
        EXPECT_EQ(conn->err()->message(), "first");
        auto s = conn->send(marker("x"));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "first");
    }
    EXPECT_EQ(link.a->closeCalls(), 1);
}

TEST(FramedConn, ManyConcurrentSendersAllGetTheirOutcome) {
    Harness h;
    auto peerConn = FramedConn::create(h.link.b->handle());
    peerConn->setReadDeadline(Clock::now() + kGenerous);
    constexpr int kSenders = 64;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < kSenders; ++i)
        h.spawn([&, i] {
            if (h.conn->send(marker("ping", std::to_string(i)))) ++succeeded;
        });
    std::set<std::string> nonces;
    for (int i = 0; i < kSenders; ++i) {
        auto m = peerConn->receive();
        ASSERT_TRUE(m) << m.error().message();
        nonces.insert(m->Nonce);
    }
    for (auto& t : h.threads) t.join();
    h.threads.clear();
    EXPECT_EQ(succeeded, kSenders);
    EXPECT_EQ(nonces.size(), static_cast<std::size_t>(kSenders));
    peerConn->close();
}

TEST(FramedConn, CloseReleasesEverySenderStillWaiting) {
    constexpr std::size_t kCapacity = 16 * 1024;
    Harness h(kCapacity);
    ASSERT_TRUE(h.conn->offerCapture({tilePart(4 * kCapacity)}, {Rect{}}));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));

    // More senders than the control queue holds: some wait for room, the rest for the writer.
    constexpr int kSenders = kControlQueueCapacity + 6;
    std::atomic<int> closedErrors{0};
    for (int i = 0; i < kSenders; ++i)
        h.spawn([&] {
            auto st = h.conn->send(marker("ping"));
            if (!st && st.error() == Error::closed()) ++closedErrors;
        });
    ASSERT_TRUE(h.conn->waitQueuedControl(kControlQueueCapacity, Clock::now() + kGenerous));
    h.conn->close();
    for (auto& t : h.threads) t.join();
    h.threads.clear();
    EXPECT_EQ(closedErrors, kSenders);
}

TEST(FramedConn, SendWithWaitGivesUpButTheMessageStaysQueued) {
    constexpr std::size_t kCapacity = 16 * 1024;
    Harness h(kCapacity);
    ASSERT_TRUE(h.conn->offerCapture({tilePart(4 * kCapacity)}, {Rect{}}));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));

    auto st = h.conn->send(msgOfType(MessageType::disconnect), 20ms);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isTimeout());
    EXPECT_FALSE(h.conn->err());

    auto part = readFrame(h.peer);
    ASSERT_TRUE(part);
    auto late = readFrame(h.peer);
    ASSERT_TRUE(late);
    EXPECT_EQ(decodeWirePayload(*late)->Type, MessageType::disconnect);
}

// A controller that stops reading partway through a part: the write gives up at the part's
// deadline, the connection fails with the stream's timeout, everyone waiting on it is released
// and its writer ends, so it can be destroyed.
TEST(FramedConn, PeerThatStopsReadingMidPartFailsAtThePartDeadline) {
    constexpr std::size_t kCapacity = 16 * 1024, kPart = 4 * kCapacity;
    auto link = testing::makeFakeStreamPair(kCapacity);
    FakeStream& peer = *link.b;
    peer.setReadDeadline(Clock::now() + kGenerous);
    auto conn = FramedConn::create(link.a->handle());

    const auto offered = Clock::now();
    ASSERT_TRUE(conn->offerCapture({tilePart(kPart), tilePart(100)}, {Rect{0, 0, 64, 48}}));
    ASSERT_TRUE(link.a->waitWriterBlocked(Clock::now() + kGenerous));
    // The part's own deadline, not the control messages' longer one.
    const auto deadline = link.a->writeDeadline();
    const auto blocked = Clock::now();
    ASSERT_TRUE(deadline);
    EXPECT_GE(*deadline, offered + partTimeout(kPart));
    EXPECT_LE(*deadline, blocked + partTimeout(kPart));
    // The peer takes the length and the start of the part, then reads no more.
    Bytes started(4 + 1000);
    ASSERT_TRUE(net::readFull(peer, started));
    EXPECT_EQ(Bytes(started.begin(), started.begin() + 4), u32be(kPart));

    // A control message and the frame loop wait behind the stuck part.
    Status sent = ok();
    std::pair<bool, bool> drained{true, true};
    OneShot stop;
    OneSlot kick;
    std::thread sender([&] { sent = conn->send(marker("late"), kGenerous); });
    std::thread frameLoop([&] { drained = conn->waitDrainOrKick(stop, kick, kGenerous); });
    EXPECT_TRUE(conn->waitQueuedControl(1, Clock::now() + kGenerous));
    sender.join();
    frameLoop.join();

    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), net::timeoutError());
    EXPECT_EQ(drained, (std::pair{false, false}));
    ASSERT_TRUE(conn->err());
    EXPECT_EQ(*conn->err(), net::timeoutError());
    EXPECT_GE(conn->lastWrite(), partTimeout(kPart));
    auto offer = conn->offerCapture({tilePart(100)}, {Rect{}});
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), net::timeoutError());

    // The peer finds the end inside the part: neither the queued part nor the message followed.
    EXPECT_LT(link.a->bytesWritten(), 4 + kPart);
    Bytes rest(link.a->buffered());
    ASSERT_TRUE(net::readFull(peer, rest));
    std::uint8_t more;
    auto end = peer.read({&more, 1});
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), net::eofError());

    conn.reset();  // joins the writer, which ended with the failure
    EXPECT_EQ(link.a->closeCalls(), 1);
}

// --- waiting for the part queue ------------------------------------------------------------

TEST(FramedConn, WaitDrainOrKickReportsEmptyQueueDeadlineKickAndStop) {
    constexpr std::size_t kCapacity = 16 * 1024;
    Harness h(kCapacity);
    OneShot stop;
    OneSlot kick;
    using R = std::pair<bool, bool>;

    EXPECT_EQ(h.conn->waitDrainOrKick(stop, kick, kGenerous), R(false, true)) << "nothing queued";

    ASSERT_TRUE(h.conn->offerCapture({tilePart(4 * kCapacity), tilePart(100)}, {Rect{}}));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));
    EXPECT_EQ(h.conn->waitDrainOrKick(stop, kick, 20ms), R(false, true)) << "deadline";
    EXPECT_EQ(h.conn->pendingCount(), 1u);

    kick.raise();
    EXPECT_EQ(h.conn->waitDrainOrKick(stop, kick, kGenerous), R(true, true)) << "kick already raised";
    EXPECT_FALSE(kick.pending());

    std::thread kicker([&] { kick.raise(); });
    EXPECT_EQ(h.conn->waitDrainOrKick(stop, kick, kGenerous), R(true, true)) << "kick while waiting";
    kicker.join();

    std::thread stopper([&] { stop.set(); });
    EXPECT_EQ(h.conn->waitDrainOrKick(stop, kick, kGenerous), R(false, false)) << "stop";
    stopper.join();
}

TEST(FramedConn, WaitDrainOrKickWakesWhenTheWriterEmptiesTheQueue) {
    constexpr std::size_t kCapacity = 16 * 1024;
    Harness h(kCapacity);
    OneShot stop;
    OneSlot kick;
    ASSERT_TRUE(h.conn->offerCapture({tilePart(4 * kCapacity), tilePart(4 * kCapacity), tilePart(100)}, {Rect{}}));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));
    h.spawn([&] {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(readFrame(h.peer));
    });
    EXPECT_EQ(h.conn->waitDrainOrKick(stop, kick, kGenerous), (std::pair{false, true}));
    EXPECT_EQ(h.conn->pendingCount(), 0u);
    // An empty queue still lets the last part finish on the wire.
    h.threads.back().join();
    h.threads.pop_back();
}

TEST(FramedConn, WaitDrainOrKickOnAFailedConnectionLeavesTheKickPending) {
    Harness h;
    OneShot stop;
    OneSlot kick;
    kick.raise();
    h.conn->fail(Error("gone"));
    EXPECT_EQ(h.conn->waitDrainOrKick(stop, kick, kGenerous), (std::pair{false, false}));
    EXPECT_TRUE(kick.pending());
}

// --- reading -------------------------------------------------------------------------------

TEST(FramedConn, ReceiveRefusesAnnouncedLengthsOutsideTheLimit) {
    for (std::uint32_t length : {0u, static_cast<std::uint32_t>(kMaxMessageSize + 1), 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        Harness h;
        ASSERT_TRUE(h.peer.write(u32be(length)));
        auto m = h.conn->receive();
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), "incoming message exceeds the protocol limit");
    }
}

TEST(FramedConn, ReceiveLimitHoldsUntilLifted) {
    Harness h;
    h.conn->setReceiveLimit(kPreAdmissionMessageLimit);
    ASSERT_TRUE(writeFrame(h.peer, *tileSet(kPreAdmissionMessageLimit)));
    auto atLimit = h.conn->receive();
    ASSERT_TRUE(atLimit) << atLimit.error().message();
    EXPECT_EQ(atLimit->Frame.size(), kPreAdmissionMessageLimit);

    h.conn->setReceiveLimit(kMaxMessageSize);
    ASSERT_TRUE(writeFrame(h.peer, *tileSet(kPreAdmissionMessageLimit + 1)));
    auto lifted = h.conn->receive();
    ASSERT_TRUE(lifted) << lifted.error().message();
    EXPECT_EQ(lifted->Frame.size(), kPreAdmissionMessageLimit + 1);

    h.conn->setReceiveLimit(kPreAdmissionMessageLimit);
    ASSERT_TRUE(h.peer.write(u32be(kPreAdmissionMessageLimit + 1)));
    auto over = h.conn->receive();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "incoming message exceeds the protocol limit");
    EXPECT_FALSE(h.conn->err()) << "receive leaves the decision to close to the caller";
}

TEST(FramedConn, ReceiveReassemblesAMessageArrivingInSmallPieces) {
    Harness h(8 * 1024);
    h.peer.setWriteChunk(1000);
    h.link.a->setReadChunk(777);
    // A well-formed tile set, so only reassembly is tested.
    Bytes body(300 * 1024);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    auto payload = std::make_shared<Bytes>(marshalBinaryTiles(64, 48, std::vector<EncodedTile>{{0, 0, 64, 48, body}}));
    h.spawn([&] { EXPECT_TRUE(writeFrame(h.peer, *payload)); });
    auto m = h.conn->receive();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->Frame, *payload);
}

TEST(FramedConn, ReceiveReturnsTheStreamErrorForATruncatedMessage) {
    struct Case {
        const char* name;
        Bytes sent;
    };
    const Case cases[] = {
        {"inside the length", {0, 0}},
        {"inside the payload", [] {
             Bytes b = u32be(100);
             b.insert(b.end(), 50, '{');
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_TRUE(h.peer.write(c.sent));
        h.peer.close();
        auto m = h.conn->receive();
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), net::eofError());
    }
}

TEST(FramedConn, ReceivePassesReadErrorsAndDecodeErrorsThrough) {
    Harness h;
    h.link.a->failNextRead(Error("read: connection reset"));
    auto failed = h.conn->receive();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "read: connection reset");

    ASSERT_TRUE(writeFrame(h.peer, Bytes{9, 1, 2}));
    auto unknown = h.conn->receive();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown remote message type");
    EXPECT_EQ(unknown.error().code(), ErrorCode::malformed);
    EXPECT_NE(failed.error().code(), ErrorCode::malformed);

    // A v2 kind is read by the rules of what the session turned on, from when it is told.
    const Bytes moves = protocol::marshalMoves(64, 48, std::vector<protocol::MoveRecord>{{0, 0, 32, 16, 8, 8}});
    ASSERT_TRUE(writeFrame(h.peer, moves));
    EXPECT_EQ(h.conn->receive().error().message(), "unknown remote message type");
    h.conn->setProtocol({protocol::ProtocolVersion::v2, {protocol::Feature::moves}});
    ASSERT_TRUE(writeFrame(h.peer, moves));
    auto read = h.conn->receive();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->Type, MessageType::moves);
    ASSERT_TRUE(writeFrame(h.peer, Bytes(moves.begin(), moves.end() - 1)));
    EXPECT_EQ(h.conn->receive().error().code(), ErrorCode::malformed);

    h.conn->setReadDeadline(Clock::now());
    auto late = h.conn->receive();
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().isTimeout());
    EXPECT_FALSE(h.conn->err());
}

}  // namespace
}  // namespace brindle::transport

// --- the bulk lane -------------------------------------------------------------------------

namespace brindle::transport {
namespace {

Bytes bulkPiece(std::uint8_t n, std::size_t size = 1000) {
    Bytes b(size, n);
    b[0] = 7;
    return b;
}

TEST(FramedConn, BulkKeepsItsOrderGoesBehindControlAndIsNeverStarvedByParts) {
    constexpr std::size_t kPart = 40 * 1024, kCapacity = 64 * 1024;
    constexpr int kParts = 16, kBulk = 6;
    Harness h(kCapacity);
    ASSERT_TRUE(h.conn->offerCapture({tilePart(3 * kCapacity, 0xEE)}, {Rect{0, 0, 1, 1}}));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));
    for (int i = 0; i < kBulk; ++i) ASSERT_TRUE(h.conn->sendBulk(bulkPiece(static_cast<std::uint8_t>(i)), Clock::now() + kGenerous));
    EXPECT_EQ(h.conn->queuedBulkCount(), static_cast<std::size_t>(kBulk));
    for (int i = 0; i < kParts; ++i)
        ASSERT_TRUE(h.conn->offerCapture({tilePart(kPart, static_cast<std::uint8_t>(i))}, {Rect{i, 0, i + 1, 1}}));
    h.spawn([&] { EXPECT_TRUE(h.conn->send(marker("typed"))); });
    ASSERT_TRUE(h.conn->waitQueuedControl(1, Clock::now() + kGenerous));

    std::vector<char> order;  // 'p' part, 'b' bulk, 'c' control, after the blocked part
    int nextBulk = 0;
    ASSERT_TRUE(readFrame(h.peer));  // the part being written
    for (int n = 0; n < kParts + kBulk + 1; ++n) {
        auto f = readFrame(h.peer);
        ASSERT_TRUE(f) << f.error().message();
        if (isJson(*f)) {
            order.push_back('c');
        } else if ((*f)[0] == 7) {
            EXPECT_EQ((*f)[1], nextBulk++) << "bulk out of order";
            order.push_back('b');
        } else {
            order.push_back('p');
        }
    }
    // The typed key went first; then never more than kPartsPerBulk parts between bulk pieces.
    ASSERT_EQ(order.front(), 'c');
    const auto lastBulk = static_cast<std::size_t>(std::find(order.rbegin(), order.rend(), 'b') - order.rbegin());
    int run = 0;
    for (std::size_t i = 1; i + lastBulk < order.size(); ++i) {
        run = order[i] == 'b' ? 0 : run + 1;
        EXPECT_LE(run, static_cast<int>(kPartsPerBulk));
    }
    EXPECT_EQ(nextBulk, kBulk);
}

TEST(FramedConn, BulkEnqueueWaitsForRoomUntilItsDeadlineAndCloseReleasesIt) {
    Harness h(64 * 1024);
    ASSERT_TRUE(h.conn->sendBulk(bulkPiece(0, 256 * 1024), Clock::now() + kGenerous));
    ASSERT_TRUE(h.link.a->waitWriterBlocked(Clock::now() + kGenerous));
    for (std::size_t i = 0; i < kBulkQueueCapacity; ++i)
        ASSERT_TRUE(h.conn->sendBulk(bulkPiece(1), Clock::now() + kGenerous));
    auto full = h.conn->sendBulk(bulkPiece(2), Clock::now() + 50ms);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code(), ErrorCode::timeout);
    EXPECT_FALSE(h.conn->sendBulk(Bytes{}, Clock::now() + kGenerous));
    EXPECT_FALSE(h.conn->sendBulk(Bytes(kMaxBulkPiece + 1, 7), Clock::now() + kGenerous));
    OneShot waiting;
    h.spawn([&] {
        waiting.set();
        auto st = h.conn->sendBulk(bulkPiece(3), Clock::now() + kGenerous);
        EXPECT_FALSE(st);
        EXPECT_TRUE(st.error().isClosed());
    });
    ASSERT_TRUE(waiting.waitUntil(Clock::now() + kGenerous));
    h.conn->close();
}

}  // namespace
}  // namespace brindle::transport
