// Strangers that misbehave before admission must neither crash nor wedge the host.
#include <gtest/gtest.h>

#include <iterator>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "core/net/tls.h"
#include "core/protocol/wire_message.h"
#include "platform/network.h"
#include "support/engine_peer.h"
#include "support/resources.h"
#include "support/process.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::protocol;

using namespace std::chrono_literals;
using testing::Peer;

using testing::loopback;
using testing::network;

std::unique_ptr<net::TlsStream> tlsTo(int port) {
    auto raw = network().dial(loopback(port), Clock::now() + 10s);
    if (!raw) return nullptr;
    auto tls = net::tlsClient(std::move(*raw), {{"qel-remote-test-v1"}, {}}, Clock::now() + 10s);
    return tls ? std::move(*tls) : nullptr;
}

Bytes frame(std::uint32_t length, std::string_view body) {
    Bytes out = toBytes(body);
    Bytes head{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
    out.insert(out.begin(), head.begin(), head.end());
    return out;
}

// One framed JSON message, read by hand.
std::optional<WireMessage> readMessage(net::Stream& s) {
    std::uint8_t head[4];
    if (!net::readFull(s, head)) return std::nullopt;
    std::uint32_t n = (head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (n == 0 || n > 65536) return std::nullopt;
    Bytes body(n);
    if (!net::readFull(s, body)) return std::nullopt;
    auto m = decodeWirePayload(body);
    if (!m) return std::nullopt;
    return *m;
}

using testing::heldHandles;

class HostileTest : public ::testing::Test {
protected:
    Peer host{"host-pc", network()};
    int port = 0;
    void SetUp() override {
        HandshakeLimits limits;
        // Short enough to keep the test quick, long enough for a slow (sanitized, loaded) handshake.
        limits.helloTimeout = 3s;
        limits.tlsTimeout = 3s;
        limits.perAddress = 3;
        limits.total = 5;
        host.engine().SetHandshakeLimits(limits);
        port = host.listen();
    }
    // Once the handshakes of all `strangers` connections have ended, the host pairs a
    // well-behaved controller at the first attempt.
    void expectStillServes(std::size_t strangers) {
        ASSERT_TRUE(host.log().waitHandshakesEnded(strangers));
        ASSERT_TRUE(host.engine().WaitHandshakesIdle(Clock::now() + 120s));
        Peer ctrl("ctrl-pc", network());
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
        auto outcome = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->text, "Connected securely to host-pc");
    }
};

TEST_F(HostileTest, MalformedHellosGetARejectAndTheHostGoesOn) {
    const std::pair<std::string, Bytes> cases[] = {
        {"zero length", frame(0, "")},
        {"over the pre-admission limit", frame(64 * 1024 + 1, std::string(100, '{'))},
        {"over the protocol limit", frame(0x800001, "")},
        {"malformed JSON", frame(5, "{oops")},
        {"unknown kind", frame(3, "xyz")},
        {"wrong version", frame(47, R"({"type":"hello","version":"qel-remote-test-v2"})")},
        {"not a hello", frame(18, R"({"type":"input"})")},
        {"truncated, then silence", frame(100, "{\"type\":\"hel")},
        {"nothing at all", {}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto tls = tlsTo(port);
        ASSERT_TRUE(tls);
        auto challenge = readMessage(*tls);
        ASSERT_TRUE(challenge.has_value());
        EXPECT_EQ(challenge->Type, MessageType::challenge);
        if (!bytes.empty()) {
            ASSERT_TRUE(tls->write(bytes));
        }
        tls->setReadDeadline(Clock::now() + 10s);
        auto reply = readMessage(*tls);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->Type, MessageType::auth);
        EXPECT_FALSE(reply->OK);
        EXPECT_EQ(reply->Error, "Invalid connection handshake");
        std::uint8_t b;
        EXPECT_FALSE(tls->read({&b, 1}).has_value());  // and then the host hangs up
    }
    expectStillServes(std::size(cases));
}

TEST_F(HostileTest, SilentTlsPeersAndFloodsAreBounded) {
    // A peer that never starts TLS is dropped at the TLS deadline, without a reply.
    auto silent = network().dial(loopback(port), Clock::now() + 5s);
    ASSERT_TRUE(silent.has_value());
    (*silent)->setReadDeadline(Clock::now() + 20s);
    std::uint8_t b;
    auto r = (*silent)->read({&b, 1});
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().isTimeout());

    // Beyond the bound per remote address, the one waiting longest is closed to make room.
    std::vector<std::unique_ptr<net::Stream>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::move(network().dial(loopback(port), Clock::now() + 5s).value()));
    ASSERT_TRUE(host.log().waitHandshakesEnded(1));  // the silent peer's place is free again
    auto extra = network().dial(loopback(port), Clock::now() + 5s);
    ASSERT_TRUE(extra.has_value());
    held[0]->setReadDeadline(Clock::now() + 20s);
    auto closed = held[0]->read({&b, 1});
    ASSERT_FALSE(closed.has_value());
    EXPECT_FALSE(closed.error().isTimeout());
    held.clear();
    extra->reset();

    // Thousands of connect-and-drop cycles leave nothing behind once their handshakes ended.
    constexpr std::size_t kEarlier = 1 + 3 + 1;  // the silent peer, the held ones, the extra one
    ASSERT_TRUE(host.log().waitHandshakesEnded(kEarlier));
    const auto handlesBefore = heldHandles();
    constexpr std::size_t kCycles = 2000;
    for (std::size_t i = 0; i < kCycles; ++i) {
        auto c = network().dial(loopback(port), Clock::now() + 5s);
        ASSERT_TRUE(c.has_value()) << i << ": " << c.error().message();
    }
    ASSERT_TRUE(host.log().waitHandshakesEnded(kEarlier + kCycles));
    // Slack for what the runtime opens on its own meanwhile (the resolver's and the
    // allocator's files on Linux; Wine's own objects).
    if (handlesBefore) {
        EXPECT_LE(heldHandles().value_or(0), *handlesBefore + 4);
    }
    expectStillServes(kEarlier + kCycles);
}

// A thousand strangers holding connections open from the controller's own address: each
// newcomer takes the place of the one waiting longest, so the trusted controller gets in.
TEST(HostileLoad, HeldConnectionsLeaveRoomForATrustedController) {
#ifndef _WIN32
    // Each held stream costs this process three descriptors.
    rlimit fds{};
    if (getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < fds.rlim_max) {
        fds.rlim_cur = fds.rlim_max;
        setrlimit(RLIMIT_NOFILE, &fds);
    }
    const std::size_t kStrangers = std::min<std::size_t>(1000, (fds.rlim_cur - 200) / 4);
#else
    const std::size_t kStrangers = 1000;
#endif
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    const int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto paired = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(paired && paired->kind == ClientEventKind::connected);
    mark = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    ASSERT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, mark, 30s, 2));

    std::vector<std::unique_ptr<net::Stream>> strangers;
    for (std::size_t i = 0; i < kStrangers; ++i) {
        auto c = network().dial(loopback(port), Clock::now() + 10s);
        ASSERT_TRUE(c.has_value()) << i << ": " << c.error().message();
        strangers.push_back(std::move(*c));
    }
    mark = ctrl.log().mark();
    const auto asked = Clock::now();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), ""));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    RecordProperty("admitted_after_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
}

#ifndef _WIN32  // needs the openssl program
TEST_F(HostileTest, OpensslClientGetsAFramedChallenge) {
    auto r = testing::runProcess("/usr/bin/openssl", {"s_client", "-connect", loopback(port), "-tls1_3", "-alpn",
                                                      "qel-remote-test-v1", "-ign_eof"},
                                 {}, std::chrono::seconds(30));
    EXPECT_NE(r.out.find("ALPN protocol: qel-remote-test-v1"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("\"type\":\"challenge\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"version\":\"qel-remote-test-v1\""), std::string::npos);
    // The host answered the silence with a reject before hanging up.
    EXPECT_NE(r.out.find("Invalid connection handshake"), std::string::npos);

    for (auto args : {std::vector<std::string>{"-tls1_3", "-alpn", "other"}, std::vector<std::string>{"-tls1_2"}}) {
        std::vector<std::string> full{"s_client", "-connect", loopback(port)};
        full.insert(full.end(), args.begin(), args.end());
        auto bad = testing::runProcess("/usr/bin/openssl", full, {}, std::chrono::seconds(30));
        EXPECT_EQ(bad.out.find("\"type\":\"challenge\""), std::string::npos) << args[0];
        EXPECT_NE(bad.exitCode, 0) << args[0];
    }
}

#endif

}  // namespace
}  // namespace brindle
