// The relay WebSocket client against scripted relays on in-memory links: frames as they go
// out, frames as they come in (including what a good relay never sends), and the upgrade.
#include <gtest/gtest.h>

#include <thread>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/net/tls.h"
#include "core/relayws/dial.h"
#include "core/relayws/url.h"
#include "support/fake_stream.h"
#include "support/memory_network.h"
#include "support/scripted_relay.h"
#include "support/stream_contract.h"
#include "support/temp_dir.h"

#include <fstream>

namespace brindle::relayws {
namespace {

using namespace std::chrono_literals;
using testing::FakeStream;
using testing::StreamContract;

// An upper bound for waits on another thread. A passing run goes on as soon as the awaited state
// is reached.
constexpr auto kGenerous = 30s;

// The bytes repeat every 256 positions and neighbours differ, so a shifted or dropped byte shows.
// Index 65536 gives 3 again, like index 0.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// One frame as the relay's side reads it: header fields and the unmasked payload.
struct RawFrame {
    std::uint8_t first = 0;
    bool masked = false;
    int lengthBytes = 0;  // 0, 2 or 8 extra length bytes
    Bytes payload;
};

// Takes exactly one frame off the stream, so repeated calls walk through what the client sent.
// Failed reads are recorded with EXPECT and do not stop the function, so the first failure
// reported is the one to look at.
RawFrame readRaw(net::Stream& s) {
    RawFrame f;
    std::uint8_t h[2];
    EXPECT_TRUE(net::readFull(s, h));
    f.first = h[0];
    f.masked = h[1] & 0x80;
    // The low seven bits are the length itself up to 125. The values 126 and 127 instead announce
    // a 2-byte or 8-byte length, most significant byte first.
    std::uint64_t n = h[1] & 0x7F;
    if (n == 126) {
        std::uint8_t e[2];
        EXPECT_TRUE(net::readFull(s, e));
        n = (e[0] << 8) | e[1];
        f.lengthBytes = 2;
    } else if (n == 127) {
        std::uint8_t e[8];
        EXPECT_TRUE(net::readFull(s, e));
        n = 0;
        for (auto b : e) n = (n << 8) | b;
        f.lengthBytes = 8;
    }
    // Stays zero when the frame has no mask, so the XOR loop below leaves such a payload as it is.
    std::uint8_t mask[4] = {};
    if (f.masked) {
        EXPECT_TRUE(net::readFull(s, mask));
    }
    f.payload.resize(n);
    EXPECT_TRUE(net::readFull(s, f.payload));
    for (std::size_t i = 0; i < n; ++i) f.payload[i] ^= mask[i % 4];
    return f;
}

// A server frame: unmasked unless asked; `first` is FIN, RSV and opcode together.
Bytes serverFrame(std::uint8_t first, const Bytes& payload, bool mask = false, int forceLengthBytes = -1) {
    // Builds the frame by hand and not through Conn, so the tests can also produce frames that
    // Conn would not send.
    Bytes out{first};
    const std::uint64_t n = payload.size();
    const std::uint8_t m = mask ? 0x80 : 0;
    // Left at -1, the shortest form that holds the length is used. Forcing 8 on a 5-byte payload
    // writes 127 and then 00 00 00 00 00 00 00 05. Forcing 0 needs a payload of at most 125 bytes,
    // since the length then shares its byte with the mask bit.
    int lengthBytes = forceLengthBytes >= 0 ? forceLengthBytes : (n <= 125 ? 0 : n <= 65535 ? 2 : 8);
    if (lengthBytes == 0) out.push_back(static_cast<std::uint8_t>(m | n));
    if (lengthBytes == 2) out.insert(out.end(), {static_cast<std::uint8_t>(m | 126), std::uint8_t(n >> 8), std::uint8_t(n)});
    if (lengthBytes == 8) {
        out.push_back(m | 127);
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    }
    // The four mask bytes stand between the length and the payload.
    if (mask) out.insert(out.end(), {0, 0, 0, 0});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A client connection over a fake link, the test playing the relay on the other end.
struct Pair {
    // Many tests write whole frames and read them back on the same thread, so the link must be
    // able to hold them without a reader. It is declared first because the two members below are
    // built from its ends.
    testing::FakeStreamPair link = testing::makeFakeStreamPair(4 << 20);
    // The `true` makes this the client's side, which masks what it sends and expects unmasked
    // frames.
    Conn conn{link.a->handle(), {}, true, kDefaultMaxPayload};
    std::unique_ptr<net::Stream> relay = link.b->handle();
};

TEST(RelayFrames, HeaderSizesFollowThePayloadAndClientFramesAreMasked) {
    Pair p;
    // The sizes on both sides of each change of form: 125 is the last to fit in the short field,
    // and 65535 the last to fit in two bytes.
    const std::pair<std::size_t, int> cases[] = {{125, 0}, {126, 2}, {65535, 2}, {65536, 8}};
    for (auto [size, lengthBytes] : cases) {
        SCOPED_TRACE(size);
        const Bytes data = pattern(size);
        ASSERT_TRUE(p.conn.write(data));
        RawFrame f = readRaw(*p.relay);
        EXPECT_EQ(f.first, 0x82);  // FIN, binary
        EXPECT_TRUE(f.masked);
        EXPECT_EQ(f.lengthBytes, lengthBytes);
        EXPECT_EQ(f.payload, data);
    }
    // 65,537 bytes go as two frames; nothing at all sends nothing.
    ASSERT_TRUE(p.conn.write(pattern(65537)));
    // The payload is cut after 65,536 bytes, which leaves the last byte alone in a second frame.
    EXPECT_EQ(readRaw(*p.relay).payload.size(), 65536u);
    EXPECT_EQ(readRaw(*p.relay).payload, Bytes{pattern(65537).back()});
    // The byte count of the link shows that an empty write does not even send an empty frame.
    const auto before = p.link.a->bytesWritten();
    ASSERT_TRUE(p.conn.write({}));
    EXPECT_EQ(p.link.a->bytesWritten(), before);
}

TEST(RelayFrames, ReadsHandOutFramesInPiecesNeverTwoAtOnce) {
    Pair p;
    Bytes stream;
    // The three frames are joined into one write, so the later ones are already waiting while the
    // first is being read.
    for (const Bytes& payload : {pattern(10), Bytes{}, Bytes{1, 2, 3}}) {
        Bytes f = serverFrame(0x82, payload);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(p.relay->write(stream));
    std::uint8_t buf[4];
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4; ++i) sizes.push_back(p.conn.read(buf).value());
    // With a 4-byte buffer, the 10-byte frame comes out as 4, 4 and 2. The third read stops at the
    // frame's end although more data is there. The empty frame is passed over and does not show up
    // as a read of 0, and the last read gives 3.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2, 3}));
    EXPECT_EQ(p.conn.read({}).value(), 0u);  // an empty buffer reads nothing
}

TEST(RelayFrames, PingsAreAnsweredAndACloseIsEchoed) {
    Pair p;
    // 0x89 is a final ping frame. It goes out together with a data frame, so a single read has to
    // deal with both.
    Bytes script = serverFrame(0x89, {7, 8, 9});
    Bytes data = serverFrame(0x82, {42});
    script.insert(script.end(), data.begin(), data.end());
    ASSERT_TRUE(p.relay->write(script));
    std::uint8_t b = 0;
    ASSERT_EQ(p.conn.read({&b, 1}).value(), 1u);  // the ping did not end the read
    EXPECT_EQ(b, 42);
    // The pong is written by the read itself; the test calls nothing else on the client. It must
    // carry the ping's payload.
    RawFrame pong = readRaw(*p.relay);
    EXPECT_EQ(pong.first, 0x8A);
    EXPECT_TRUE(pong.masked);
    EXPECT_EQ(pong.payload, (Bytes{7, 8, 9}));

    // A close payload starts with a 2-byte status code, here 0x03E8, which is 1000 for a normal
    // closure, followed by the reason as text.
    ASSERT_TRUE(p.relay->write(serverFrame(0x88, {0x03, 0xE8, 'b', 'y', 'e'})));
    auto end = p.conn.read({&b, 1});
    ASSERT_FALSE(end);
    // The peer's close reaches the caller as the ordinary end of the stream, not as a protocol
    // error.
    EXPECT_EQ(end.error(), net::eofError());
    RawFrame echo = readRaw(*p.relay);
    EXPECT_EQ(echo.first, 0x88);
    // The echo repeats both the code and the reason.
    EXPECT_EQ(echo.payload, (Bytes{0x03, 0xE8, 'b', 'y', 'e'}));
}

TEST(RelayFrames, WhatNoGoodRelaySendsIsRefused) {
    // In the first byte, 0xC2 is FIN, RSV1 and binary, and 0x02 is binary without FIN; both get
    // the same message. Control frames may carry at most 125 bytes, so a ping of 126 is one too
    // long. The last case declares 2^63 + 1 bytes and sends none, so it has to be refused from the
    // header alone.
    const struct {
        const char* name;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"RSV1 set", serverFrame(0xC2, {1}), "fragmented WebSocket frame rejected"},
        {"FIN clear", serverFrame(0x02, {1}), "fragmented WebSocket frame rejected"},
        {"text frame", serverFrame(0x81, {'a'}), "unsupported WebSocket opcode"},
        {"continuation", serverFrame(0x80, {'a'}), "unsupported WebSocket opcode"},
        {"ping of 126 bytes", serverFrame(0x89, pattern(126)), "oversized control frame"},
        {"masked", serverFrame(0x82, {1}, true), "masked server frame"},
        {"length with the top bit", Bytes{0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1},
         "websocket payload exceeds the configured limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new connection, so bytes left over from a refused frame cannot disturb
        // the next case.
        Pair p;
        ASSERT_TRUE(p.relay->write(c.bytes));
        std::uint8_t buf[8];
        auto r = p.conn.read(buf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
    // Over a smaller limit, in both directions; non-minimal lengths are accepted.
    auto link = testing::makeFakeStreamPair();
    // The last argument is the payload limit, here 100 bytes, so a write of 101 is the smallest
    // that must fail.
    Conn small(link.a->handle(), {}, true, 100);
    auto relay = link.b->handle();
    EXPECT_EQ(small.write(pattern(101)).error().message(), "websocket payload exceeds the configured limit");
    // A length of 5 written in eight bytes. The limit applies to the value and not to the size of
    // the field, so the frame is read as usual.
    ASSERT_TRUE(relay->write(serverFrame(0x82, pattern(5), false, 8)));
    std::uint8_t buf[8];
    EXPECT_EQ(small.read(buf).value(), 5u);
}

// Closing from one thread must end a read that is blocked in another, and closing twice must act
// like closing once.
TEST(RelayFrames, CloseSendsOneCloseFrameAndWakesAReader) {
    Pair p;
    std::thread reader([&] {
        std::uint8_t b;
        EXPECT_FALSE(p.conn.read({&b, 1}));
    });
    // Waits until the reader is really blocked in the link. Without this, close could run before
    // the read began, and the test would pass without a wake-up having happened.
    ASSERT_TRUE(p.link.a->waitReaderBlocked(Clock::now() + kGenerous));
    p.conn.close();
    p.conn.close();
    reader.join();
    RawFrame f = readRaw(*p.relay);
    EXPECT_EQ(f.first, 0x88);
    // A close begun by this side carries neither code nor reason.
    EXPECT_TRUE(f.payload.empty());
    std::uint8_t b;
    // The link ends right after the close frame, so this read has to fail. A byte here would
    // belong to another frame.
    EXPECT_FALSE(p.relay->read({&b, 1})) << "a second close frame";
    EXPECT_EQ(p.link.a->closeCalls(), 1);
}

// --- the stream contract -----------------------------------------------------------------

// A connection at each end, the client's frames masked and the server's not. Over the fake link,
// which net_test holds to the same suite, so that what is under test is the connection itself.
Result<testing::StreamPair> connPair() {
    // The last but one argument of Conn tells the ends apart: `true` for the client, `false` for
    // the server. Each end must refuse or expect masks accordingly, so two clients could not talk
    // to each other.
    auto link = testing::makeFakeStreamPair();
    testing::StreamPair p;
    p.a = std::make_shared<Conn>(link.a->handle(), Bytes{}, true, kDefaultMaxPayload);
    p.b = std::make_shared<Conn>(link.b->handle(), Bytes{}, false, kDefaultMaxPayload);
    // A call on the client end waits in the link beneath it.
    p.waitBlocked = [a = link.a](testing::StreamPair::Call call, Clock::time_point deadline) {
        // The lambda holds its own copy of `link.a`, because the local `link` is gone once this
        // function has returned.
        return call == testing::StreamPair::Call::read ? a->waitReaderBlocked(deadline) : a->waitWriterBlocked(deadline);
    };
    return p;
}

// Runs the shared stream suite on these connections, so the general rules for streams are tested
// there and only the WebSocket rules in this group.
INSTANTIATE_TEST_SUITE_P(Streams, StreamContract,
                         ::testing::Values(testing::StreamPairFactory{"RelayConn", connPair}),
                         testing::streamPairName);

// --- the upgrade -------------------------------------------------------------------------

using testing::requestHeader;
using testing::ScriptedRelay;
using testing::switchingProtocols;

TEST(RelayUpgrade, RequestCarriesTheUpgradeAndCanonicalHeadersInOrder) {
    testing::MemoryNetwork net;
    // Sent in one piece with the answer to the upgrade, so the client may receive it while it is
    // still reading the response headers.
    Bytes early = serverFrame(0x82, {'h', 'i'});
    ScriptedRelay relay(net, {.answer = [&](const std::string& req) { return switchingProtocols(req) + toString(early); }});
    DialOptions o;
    // The two names are spelled in different styles on purpose, to show that the dialer rewrites
    // them before it sorts and sends them.
    o.headers["x-qel-role"] = {"host"};
    o.headers["X-QEL-Relay-Token"] = {"t0ken"};
    auto conn = DialContext(net, "ws://127.0.0.1:" + std::to_string(relay.port()) + "/tunnel?x=1", o);
    ASSERT_TRUE(conn) << conn.error().message();
    const std::string req = relay.lastRequest();
    // The query stays in the request target, and the Host line carries the port.
    EXPECT_TRUE(req.starts_with("GET /tunnel?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(relay.port()) + "\r\n"))
        << req;
    EXPECT_EQ(requestHeader(req, "Sec-WebSocket-Protocol"), "qel-relay-v1");
    EXPECT_EQ(requestHeader(req, "Sec-WebSocket-Version"), "13");
    // The WebSocket standard wants a key of 16 bytes, sent as base64.
    EXPECT_EQ(base64Decode(requestHeader(req, "Sec-WebSocket-Key")).value().size(), 16u);
    // Names go out in canonical form, sorted.
    EXPECT_NE(req.find("X-Qel-Relay-Token: t0ken\r\nX-Qel-Role: host\r\n"), std::string::npos) << req;
    // The dialer's own headers are canonicalised too, so the wire has "Websocket" with a small s.
    // Header names ignore case in HTTP, so the usual spelling used with requestHeader above still
    // finds them.
    EXPECT_NE(req.find("Sec-Websocket-Key: "), std::string::npos);
    // Bytes the relay sent right behind its answer are not lost.
    std::uint8_t buf[8];
    // Two payload bytes, so what followed the response headers was handed on to the connection and
    // parsed as a frame.
    EXPECT_EQ((*conn)->read(buf).value(), 2u);
    EXPECT_EQ(buf[0], 'h');
}

TEST(RelayUpgrade, AnswersThatAreNotAnUpgradeAreRefused) {
    // One message covers the answers with status 101 whose headers do not fit. Answers with
    // another status report that status instead.
    const std::string invalid = "relay did not complete a valid WebSocket upgrade";
    const struct {
        const char* name;
        // Gets the request text, because a valid accept value has to be computed from the key in
        // that request.
        std::function<std::string(const std::string&)> respond;
        std::string error;  // empty: accepted
    } cases[] = {
        {"no subprotocol", [](auto& r) { return switchingProtocols(r, "", ""); }, invalid},
        {"subprotocol in another case", [](auto& r) { return switchingProtocols(r, "", "QEL-relay-v1"); }, invalid},
        {"keep-alive and upgrade", [](auto& r) { return switchingProtocols(r, "", "qel-relay-v1", "keep-alive, Upgrade"); },
         ""},
        {"wrong accept",
         [](auto&) {
             // The accept value is fixed, so it cannot be the one derived from the request's key.
             // The other headers are in order, which leaves this as the only reason to refuse.
             return std::string("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\nSec-WebSocket-Protocol: qel-relay-v1\r\n\r\n");
         },
         invalid},
        {"forbidden with a body",
         [](auto&) { return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 14\r\n\r\n  not allowed \n"); },
         "relay handshake failed: 403 Forbidden: not allowed"},
        {"forbidden, chunked",
         [](auto&) { return std::string("HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbad \r\n5\r\ntoken\r\n0\r\n\r\n"); },
         "relay handshake failed: 401 Unauthorized: bad token"},
        {"forbidden without a body",
         [](auto&) { return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); },
         "relay handshake failed: 403 Forbidden"},
        {"not HTTP", [](auto&) { return std::string("SSH-2.0-x\r\n\r\n"); },
         "invalid relay handshake response: malformed HTTP response \"SSH-2.0-x\""},
        {"headers too long",
         [](auto&) { return "HTTP/1.1 101 OK\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n"; },
         "invalid relay handshake response: the response headers are too long"},
    };
    // The body of a refusal becomes part of the error with the blanks around it trimmed. The
    // chunks "bad " and "token" are joined to "bad token". An empty body leaves no colon behind
    // the status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MemoryNetwork net;
        ScriptedRelay relay(net, {.answer = c.respond});
        auto conn = DialContext(net, "ws://127.0.0.1:" + std::to_string(relay.port()), {});
        if (c.error.empty()) {
            EXPECT_TRUE(conn) << conn.error().message();
        } else {
            ASSERT_FALSE(conn);
            EXPECT_EQ(conn.error().message(), c.error);
        }
        // The URL has no path, so the request goes to /relay. This is checked for refused answers
        // as well, since the request is sent before the answer is judged.
        EXPECT_EQ(relay.lastRequest().substr(0, 18), "GET /relay HTTP/1.");
    }
}

TEST(RelayUpgrade, AddressesBecomeDialAddressAndPath) {
    // Blanks around the address are dropped, and a wss address without a port or path gets 443 and
    // /relay.
    auto wss = parseRelayEndpoint(" wss://relay.example ").value();
    EXPECT_EQ(wss.dialAddress(), "relay.example:443");
    EXPECT_EQ(wss.target(), "/relay");
    // The scheme may be in capitals. An IPv6 address keeps its brackets, since the port could not
    // be told apart without them, and the escape %20 is passed on undecoded.
    auto v6 = parseRelayEndpoint("WS://[::1]:8080/a%20b").value();
    EXPECT_EQ(v6.dialAddress(), "[::1]:8080");
    EXPECT_EQ(v6.target(), "/a%20b");
    EXPECT_FALSE(v6.secure);
    // A fragment, a user name or a missing host makes the address incomplete; only another scheme
    // has a message of its own.
    const std::pair<const char*, const char*> bad[] = {
        {"https://relay.example", "relay URL must begin with ws:// or wss://"},
        {"wss://relay.example/relay#token", "relay URL is incomplete"},
        {"wss://user@relay.example", "relay URL is incomplete"},
        {"wss:///relay", "relay URL is incomplete"},
    };
    for (auto [url, error] : bad) EXPECT_EQ(parseRelayEndpoint(url).error().message(), error) << url;
    // URLPath applies the same default path, but has its own message for an unsuitable URL.
    EXPECT_EQ(URLPath("wss://h").value(), "/relay");
    EXPECT_EQ(URLPath("ws://h:1/x/y").value(), "/x/y");
    EXPECT_EQ(URLPath("http://h").error().message(), "invalid relay URL");

    testing::MemoryNetwork net;
    // Nothing listens on this network yet, so the connection itself fails and the error names the
    // address that was dialled.
    auto refused = DialContext(net, "ws://127.0.0.1:9", {});
    EXPECT_EQ(refused.error().message(), "could not reach relay server: dial tcp 127.0.0.1:9: connection refused");
    ScriptedRelay relay(net);
    DialOptions o;
    // Sent as it stands, the line break would end the header and start another one called
    // "Injected". A relay is listening by now, so the refusal is about the value and not the
    // connection.
    o.headers["X-Evil"] = {"a\r\nInjected: 1"};
    EXPECT_EQ(DialContext(net, "ws://127.0.0.1:" + std::to_string(relay.port()), o).error().message(),
              "invalid relay header");
}

// PEM text breaks its base64 into lines of 64 characters, with a shorter last line where the
// length is not a multiple of 64.
std::string pem(const Bytes& der) {
    std::string b64 = base64Encode(der), out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END CERTIFICATE-----\n";
}

TEST(RelayUpgrade, SecureRelaysAreVerifiedAgainstTheTrustedRoots) {
    auto key = crypto::generateEd25519().value();
    auto now = std::chrono::system_clock::now();
    // The certificate is self-signed, so the same one can serve as the trusted root. It is valid
    // from an hour before now until an hour after, and carries the name that is dialled.
    Bytes cert = crypto::createSelfSignedCertificate({key.privateKey, "localhost", "Relay", Bytes{7}, now - 1h, now + 1h})
                     .value();
    auto tls = net::TlsServerContext::create({{cert}, key.privateKey, {}, true}).value();
    testing::TempDir dir;
    std::ofstream(dir / "roots.pem") << pem(cert);

    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        testing::MemoryNetwork net;
        ScriptedRelay relay(net, {.answer = [](const std::string& r) { return switchingProtocols(r); }, .tls = tls}, 0,
                            "localhost");
        DialOptions o;
        // Both runs meet the same relay and certificate and differ only in the roots file.
        // /dev/null reads as an empty file, so it contains no root that could vouch for the relay.
        if (trusted) o.trustedRootsFile = (dir / "roots.pem").string();
        else o.trustedRootsFile = "/dev/null";
        auto conn = DialContext(net, "wss://localhost:" + std::to_string(relay.port()), o);
        if (trusted) {
            ASSERT_TRUE(conn) << conn.error().message();
            // No-delay reaches the connection beneath the TLS layer.
            (*conn)->setNoDelay(true);
            EXPECT_TRUE(net.connections().back().a->noDelay());
        } else {
            ASSERT_FALSE(conn);
            // Only the prefix is compared; the reason for the failure follows it and may be worded
            // differently.
            EXPECT_TRUE(conn.error().message().starts_with("relay TLS handshake failed: ")) << conn.error().message();
        }
    }
}

TEST(RelayUpgrade, ACancelEndsAnAttemptThatWaitsForTheRelay) {
    testing::MemoryNetwork net;
    auto listener = net.listen("127.0.0.1", 0).value();  // accepts nothing: the upgrade never comes
    OneShot cancel;
    DialOptions o;
    o.cancel = &cancel;
    std::thread stop([&] {
        // Once the request is on its way, the attempt waits for the answer.
        ASSERT_TRUE(net.waitConnections(1, Clock::now() + kGenerous));
        // Cancelling before the client is blocked could be noticed by an earlier step of the dial.
        // Waiting for the blocked read makes sure that it is the wait for the answer that gets
        // interrupted.
        ASSERT_TRUE(net.connections().front().a->waitReaderBlocked(Clock::now() + kGenerous));
        cancel.set();
    });
    auto conn = DialContext(net, "ws://127.0.0.1:" + std::to_string(listener->port()), o);
    // Joined before the assertions, because a failing ASSERT returns at once, and destroying a
    // thread that is still joinable ends the whole program.
    stop.join();
    ASSERT_FALSE(conn);
    // A cancelled attempt reports itself as closed, which tells it apart from a relay that failed
    // or refused.
    EXPECT_TRUE(conn.error().isClosed()) << conn.error().message();
}

}  // namespace
}  // namespace brindle::relayws
