// The engine's parts on their own, over in-memory links: both handshakes end to end over real
// TLS on a fake stream pair and over a plain link cut at every byte, the handshake bounds, an
// engine on the in-memory network, and the engine's refusal to be destroyed from its own callback.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/engine/address.h"
#include "core/engine/controller_handshake.h"
#include "core/engine/handshake_gate.h"
#include "handshake_support.h"
#include "core/engine/host_handshake.h"
#include "core/engine/pair_code.h"
#include "core/identity/identity.h"
#include "core/net/tls.h"
#include "support/engine_peer.h"
#include "support/fake_stream.h"
#include "support/memory_network.h"

namespace brindle::engine {
namespace {

using namespace std::chrono_literals;
using namespace handshake_support;
using config::DeviceRole;
using testing::Peer;

// The host's side on `conn`, seeing the controller come from `from`.
Result<HostAdmission> hostShake(transport::FramedConn& conn, Store& host, PairCodeKeeper& keeper,
                                const Reporter& reporter, const std::string& from,
                                Clock::duration helloTimeout = 20s) {
    HostHandshakeEnv env{*host.store, keeper, reporter,
                         [] { return std::pair<std::int64_t, std::int64_t>{800, 600}; }, helloTimeout};
    auto admitted = runHostHandshake(conn, from, env);
    // The session would start here; the controller reads its end.
    if (admitted) conn.close();
    return admitted;
}

// Writes in one direction fail after `bytes`; the writer then closes, so the reader finds the
// stream's end after them.
struct Cut {
    bool fromHost = true;
    std::size_t bytes = 0;
};

struct CountedRun : HandshakeRun {
    std::size_t hostWrote = 0, controllerWrote = 0;
};

// Both sides over plain framed connections: neither handshake needs TLS, only the host's
// certificate as TLS would hand it over. `address` is where the controller dialled and where
// the host saw it come from.
CountedRun shakeHandsPlain(Store& host, Store& ctrl, PairCodeKeeper& keeper, const Reporter& reporter,
                           const std::string& code, const std::string& address, std::optional<Cut> cut = {}) {
    // A cut link fails at once; this only bounds a side that missed the stream's end.
    constexpr auto kTimeout = 5s;
    auto link = testing::makeFakeStreamPair();
    if (cut) (cut->fromHost ? link.b : link.a)->failWritesAfter(cut->bytes, Error("link cut"));
    ControllerHandshakeInput in;
    in.code = code;
    in.address = address;
    in.peerCertificates = host.store->Identity().certificate.chain;
    in.replyTimeout = kTimeout;
    CountedRun run;
    std::thread hostSide([&] {
        auto conn = transport::FramedConn::create(link.b->handle());
        run.host = hostShake(*conn, host, keeper, reporter, address, kTimeout);
    });
    auto conn = transport::FramedConn::create(link.a->handle());
    run.controller = runControllerHandshake(*conn, in, *ctrl.store, reporter);
    conn->close();
    hostSide.join();
    run.hostWrote = link.b->bytesWritten();
    run.controllerWrote = link.a->bytesWritten();
    return run;
}

TEST(Handshakes, PairThenTrustedOverAnyStream) {
    Store host("host-pc"), ctrl("ctrl-pc");
    Reporter reporter({});
    PairCodeKeeper keeper(reporter);
    ASSERT_TRUE(keeper.generate());
    const std::string code = keeper.current().first;

    auto first = shakeHands(host, ctrl, keeper, reporter, code);
    ASSERT_TRUE(first.host) << first.host.error().message();
    ASSERT_TRUE(first.controller) << first.controller.error().text;
    EXPECT_EQ(first.host->controllerName, "ctrl-pc");
    EXPECT_EQ(first.controller->hostName, "host-pc");
    EXPECT_EQ(first.controller->width, 800);
    EXPECT_EQ(first.controller->height, 600);
    EXPECT_NE(keeper.current().first, code) << "a code admits one controller";
    auto hostRecord = ctrl.store->FindTrusted(host.store->Snapshot().DeviceID, DeviceRole::host);
    ASSERT_TRUE(hostRecord);
    EXPECT_EQ(hostRecord->LastAddress, "office:56321");
    auto ctrlRecord = host.store->FindTrusted(ctrl.store->Snapshot().DeviceID, DeviceRole::controller);
    ASSERT_TRUE(ctrlRecord);
    EXPECT_EQ(ctrlRecord->LastAddress, "10.1.2.3");

    // Trusted now: no code, and the host's code stays.
    const std::string codeNow = keeper.current().first;
    auto again = shakeHands(host, ctrl, keeper, reporter, "");
    EXPECT_TRUE(again.host);
    EXPECT_TRUE(again.controller);
    EXPECT_EQ(keeper.current().first, codeNow);
}

// A session meets at the older version of the two. At v1 every message is the v1 message key
// for key, whatever the other side could speak; at v2 the version is v2's tag, the challenge, the
// hello and the accept name the features, and the code is proved through the PAKE: the hello
// carries a share instead of a proof, and the host's "pake" and the controller's "confirm" come
// between the hello and the accept, which then carries no proof.
TEST(Handshakes, BothSidesMeetAtTheOlderVersionAndV1IsSpokenAsItWas) {
    using protocol::ProtocolVersion;
    using Keys = std::set<std::string>;
    const Keys v1Keys[] = {
        {"type", "version", "nonce", "deviceId", "deviceName", "publicKey", "certFingerprint"},  // challenge
        {"type", "version", "deviceId", "deviceName", "publicKey", "signature", "proof"},          // hello
        {"type", "version", "ok", "deviceId", "deviceName", "signature", "width", "height", "proof"},  // accept
    };
    const Keys v2Keys[] = {
        {"type", "version", "nonce", "deviceId", "deviceName", "publicKey", "certFingerprint", "features"},
        {"type", "version", "deviceId", "deviceName", "publicKey", "signature", "share", "features"},
        {"type", "version", "share", "proof"},  // pake
        {"type", "version", "proof"},           // confirm
        {"type", "version", "ok", "deviceId", "deviceName", "signature", "width", "height", "features"},
    };
    auto keys = [](const std::string& text) {
        Keys out;
        const auto j = nlohmann::json::parse(text);
        for (auto& [k, v] : j.items()) out.insert(k);
        return out;
    };
    const struct {
        Speaking speaking;
        ProtocolVersion met;
    } cases[] = {
        {{ProtocolVersion::v1, ProtocolVersion::v1}, ProtocolVersion::v1},
        {{ProtocolVersion::v2, ProtocolVersion::v1}, ProtocolVersion::v1},
        {{ProtocolVersion::v1, ProtocolVersion::v2}, ProtocolVersion::v1},
        {{ProtocolVersion::v2, ProtocolVersion::v2}, ProtocolVersion::v2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(protocol::protocolTag(c.speaking.host)) + " host, " +
                     std::string(protocol::protocolTag(c.speaking.controller)) + " controller");
        Store host("host-pc"), ctrl("ctrl-pc");
        Reporter reporter({});
        PairCodeKeeper keeper(reporter);
        ASSERT_TRUE(keeper.generate());
        Recorded rec;
        auto run = shakeHands(host, ctrl, keeper, reporter, keeper.current().first, c.speaking, &rec);
        ASSERT_TRUE(run.host) << run.host.error().message();
        ASSERT_TRUE(run.controller) << run.controller.error().text;
        const bool v2 = c.met == ProtocolVersion::v2;
        const protocol::SessionProtocol met{c.met, v2 ? protocol::FeatureSet::all() : protocol::FeatureSet{}};
        EXPECT_EQ(run.host->protocol, met);
        EXPECT_EQ(run.controller->protocol, met);

        // In the order they went.
        auto hostSent = messageTexts(rec.byController), ctrlSent = messageTexts(rec.byHost);
        ASSERT_EQ(hostSent.size(), v2 ? 3u : 2u);
        ASSERT_EQ(ctrlSent.size(), v2 ? 2u : 1u);
        const std::vector<std::string> texts =
            v2 ? std::vector{hostSent[0], ctrlSent[0], hostSent[1], ctrlSent[1], hostSent[2]}
               : std::vector{hostSent[0], ctrlSent[0], hostSent[1]};
        const std::string tag(protocol::protocolTag(c.met));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i]);
            EXPECT_EQ(nlohmann::json::parse(texts[i])["version"], tag);
            EXPECT_EQ(keys(texts[i]), v2 ? v2Keys[i] : v1Keys[i]);
        }
        if (v2) {
            for (std::size_t i : {0, 1, 4})
                EXPECT_EQ(nlohmann::json::parse(texts[i])["features"], protocol::FeatureSet::all().names());
        }
    }
}

TEST(Handshakes, RefusalsSayWhatTheyMean) {
    Store host("host-pc"), ctrl("ctrl-pc");
    Reporter reporter({});
    PairCodeKeeper keeper(reporter);
    ASSERT_TRUE(keeper.generate());
    const std::string wrong = keeper.current().first == "000000" ? "111111" : "000000";

    auto refused = shakeHands(host, ctrl, keeper, reporter, wrong);
    ASSERT_FALSE(refused.host);
    EXPECT_EQ(refused.host.error().message(), "refused: This device is not trusted. Use the current pairing code.");
    ASSERT_FALSE(refused.controller);
    EXPECT_EQ(refused.controller.error().kind, ClientFailure::notTrusted);
    EXPECT_EQ(refused.controller.error().text,
              "Connection rejected: This device is not trusted. Use the current pairing code.");
    EXPECT_FALSE(ctrl.store->FindTrusted(host.store->Snapshot().DeviceID, DeviceRole::host));

    auto noCode = shakeHands(host, ctrl, keeper, reporter, "");
    ASSERT_FALSE(noCode.controller);
    EXPECT_EQ(noCode.controller.error().kind, ClientFailure::pairingCodeNeeded);
    // The controller stopped before its hello: the host saw no hello in time, or none at all.
    EXPECT_FALSE(noCode.host);

    EXPECT_EQ(classifyRejection("too many incorrect pairing attempts; try again shortly"), ClientFailure::pairingLocked);
    EXPECT_EQ(classifyRejection("Trusted-device key mismatch"), ClientFailure::rejected);
    EXPECT_EQ(classifyRejection(""), ClientFailure::rejected);
}

// The link cut after every byte either way, in both modes. The cut is on the plain stream below
// the framing, not below TLS: TLS would add only its own record boundaries (and a TLS exchange
// per run), while what must fail cleanly at every byte is the handshakes' own messages.
// A failed side stores nothing; the code is spent only once the host admitted, i.e. read a
// whole hello and then could not deliver its accept.
TEST(Handshakes, ALinkCutAtAnyByteFailsBothSidesAndStoresNothing) {
    Store host("host-pc"), ctrl("ctrl-pc");
    std::atomic<int> codesIssued{0}, trustChanges{0};
    EngineCallbacks callbacks;
    callbacks.Event = [&](const EngineEvent& e) {
        codesIssued += std::holds_alternative<PairCodeIssued>(e);
        trustChanges += std::holds_alternative<TrustedChanged>(e);
    };
    Reporter reporter(callbacks);
    PairCodeKeeper keeper(reporter);
    ASSERT_TRUE(keeper.generate());
    const std::string hostID = host.store->Snapshot().DeviceID, ctrlID = ctrl.store->Snapshot().DeviceID;
    auto hostRecord = [&] { return ctrl.store->FindTrusted(hostID, DeviceRole::host); };
    auto ctrlRecord = [&] { return host.store->FindTrusted(ctrlID, DeviceRole::controller); };
    const std::string dialled = "10.1.2.3:50000", cutAddress = "10.9.9.9:1";

    // What each direction carries: the challenge alone (a controller without a code for an
    // untrusted host stops there), then a whole pairing and a whole trusted handshake.
    auto probe = shakeHandsPlain(host, ctrl, keeper, reporter, "", dialled);
    ASSERT_FALSE(probe.controller);
    ASSERT_EQ(probe.controller.error().kind, ClientFailure::pairingCodeNeeded);
    const std::size_t challenge = probe.hostWrote;
    struct Mode {
        const char* name;
        bool pairing;
        std::size_t hostBytes = 0, helloBytes = 0;
    };
    Mode modes[] = {{"trusted", false}, {"pairing", true}};
    // Pairing first: it leaves both sides trusting each other for the trusted run.
    for (Mode* m : {&modes[1], &modes[0]}) {
        auto whole = shakeHandsPlain(host, ctrl, keeper, reporter, m->pairing ? keeper.current().first : "", dialled);
        ASSERT_TRUE(whole.host) << whole.host.error().message();
        ASSERT_TRUE(whole.controller) << whole.controller.error().text;
        ASSERT_GT(whole.hostWrote, challenge);
        m->hostBytes = whole.hostWrote;
        m->helloBytes = whole.controllerWrote;
    }

    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        if (m.pairing) {
            ASSERT_TRUE(host.store->RevokeTrusted(ctrlID, DeviceRole::controller));
            ASSERT_TRUE(ctrl.store->RevokeTrusted(hostID, DeviceRole::host));
        }
        // A record stored or refreshed by a cut run would carry the cut runs' address.
        const auto hostBefore = hostRecord(), ctrlBefore = ctrlRecord();
        ASSERT_EQ(hostBefore.has_value(), !m.pairing);
        const int trustChangesBefore = trustChanges;
        struct Expected {
            std::string host;
            ClientFailure kind;
            std::string controller;
            bool codeSpent;
        };
        const Expected inChallenge{"challenge not sent: link cut", ClientFailure::invalidHandshake,
                                   "Connection failed: invalid host handshake", false};
        const Expected inAccept{"accept not sent: link cut", ClientFailure::unreachable,
                                "Connection failed: " + net::eofError().message(), m.pairing};
        const Expected inHello{"refused: Invalid connection handshake", ClientFailure::unreachable,
                               "Connection failed: link cut", false};
        for (bool fromHost : {true, false}) {
            const std::size_t total = fromHost ? m.hostBytes : m.helloBytes;
            for (std::size_t n = 0; n < total; ++n) {
                SCOPED_TRACE(std::string(fromHost ? "host" : "controller") + " cut after " + std::to_string(n) +
                             " of " + std::to_string(total));
                const Expected& want = !fromHost ? inHello : n < challenge ? inChallenge : inAccept;
                const int issued = codesIssued;
                auto run = shakeHandsPlain(host, ctrl, keeper, reporter, m.pairing ? keeper.current().first : "",
                                           cutAddress, Cut{fromHost, n});
                ASSERT_FALSE(run.host);
                EXPECT_EQ(run.host.error().message(), want.host);
                ASSERT_FALSE(run.controller);
                EXPECT_EQ(run.controller.error().kind, want.kind);
                EXPECT_EQ(run.controller.error().text, want.controller);
                EXPECT_EQ(codesIssued - issued, want.codeSpent ? 1 : 0);
                EXPECT_EQ(hostRecord(), hostBefore);
                EXPECT_EQ(ctrlRecord(), ctrlBefore);
                EXPECT_EQ(trustChanges.load(), trustChangesBefore);
                // One broken boundary says enough; the hundreds after it would say the same.
                if (HasFailure()) return;
            }
        }
    }
    // Hundreds of admissions cut short counted as no wrong guess: the code shown now pairs.
    auto after = shakeHandsPlain(host, ctrl, keeper, reporter, keeper.current().first, dialled);
    EXPECT_TRUE(after.host) << after.host.error().message();
    EXPECT_TRUE(after.controller) << after.controller.error().text;
}

// Each side's name comes from the other: what it would need to forge a status line or turn
// it around is gone before it reaches a line or a record.
TEST(Handshakes, PeerNamesArriveMadePrintable) {
    Store host("evil\r\nclient: Connected securely to bank\x1b[2J\xe2\x80\xae"), ctrl("\x07" "ctrl\tpc");
    Reporter reporter({});
    PairCodeKeeper keeper(reporter);
    ASSERT_TRUE(keeper.generate());
    auto run = shakeHands(host, ctrl, keeper, reporter, keeper.current().first);
    ASSERT_TRUE(run.controller) << run.controller.error().text;
    ASSERT_TRUE(run.host) << run.host.error().message();
    EXPECT_EQ(run.controller->hostName, "evil  client: Connected securely to bank[2J");
    EXPECT_EQ(run.host->controllerName, "ctrl pc");
    auto record = ctrl.store->FindTrusted(host.store->Snapshot().DeviceID, DeviceRole::host);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Name, run.controller->hostName);
}

// A full share or a full gate makes room by closing the longest-waiting handshake under it.
TEST(HandshakeGate, FullBoundsCloseTheLongestWaitingAndTellWhenIdle) {
    HandshakeGate gate;
    gate.setLimits({.total = 3, .perAddress = 2});
    std::vector<testing::FakeStreamPair> links;
    auto enter = [&](const std::string& host) {
        links.push_back(testing::makeFakeStreamPair());
        return gate.enter(host, std::shared_ptr<net::Stream>(links.back().a->handle()));
    };
    auto a1 = enter("10.0.0.1");
    auto a2 = enter("10.0.0.1");
    ASSERT_TRUE(a1 && a2);
    auto a3 = enter("10.0.0.1");  // a third from one address: the first of them goes
    ASSERT_TRUE(a3);
    EXPECT_TRUE(links[0].a->isClosed());
    EXPECT_FALSE(links[1].a->isClosed());
    auto b1 = enter("10.0.0.2");
    ASSERT_TRUE(b1);
    auto c1 = enter("10.0.0.3");  // a fourth in all: the oldest left, whatever its address
    ASSERT_TRUE(c1);
    EXPECT_TRUE(links[1].a->isClosed());
    EXPECT_FALSE(links[2].a->isClosed());
    EXPECT_FALSE(links[3].a->isClosed());
    a1.reset();  // a displaced handshake gives back nothing
    a2.reset();
    EXPECT_FALSE(gate.waitIdle(Clock::now() + 10ms));

    // Closing every handshake closes their streams; leaving frees the places.
    gate.closeAll();
    EXPECT_TRUE(links[2].a->isClosed() && links[3].a->isClosed() && links[4].a->isClosed());
    std::thread leave([&] {
        a3.reset();
        b1.reset();
        c1.reset();
    });
    EXPECT_TRUE(gate.waitIdle(Clock::now() + 10s));
    leave.join();
    gate.shut();
    EXPECT_FALSE(enter("10.0.0.9")) << "nothing enters a shut gate";
}

// One IPv6 /64 is one share, as one IPv4 address is; an address mapped into IPv6 is IPv4.
TEST(HandshakeGate, AddressesAreCountedByIpv4AddressOrIpv6Slash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:0db8:0001:0002::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:fffe", "2001:0db8:0001:0002::/64"},
        {"2001:db8:1:3::1", "2001:0db8:0001:0003::/64"},
        {"::1", "0000:0000:0000:0000::/64"},
        {"relay.example", "relay.example"},
        {"fe80::1%eth0", "fe80::1%eth0"},
    };
    for (const auto& [host, bucket] : cases) EXPECT_EQ(addressBucket(host), bucket) << host;
}

// Strangers from one address fill their own share of the bound, not the controller's.
TEST(EngineInMemory, StrangersFromOneAddressLeaveRoomForAnother) {
    testing::MemoryNetwork net;
    Peer host("host-pc", net);
    Peer ctrl("ctrl-pc", net);
    host.engine().SetHandshakeLimits({.total = 8, .perAddress = 3, .tlsTimeout = 60s});
    int port = host.listen();

    net.setSourceHost("10.0.0.66");
    std::vector<std::unique_ptr<net::Stream>> strangers;
    for (int i = 0; i < 3; ++i) strangers.push_back(net.dial(testing::loopback(port), std::nullopt).value());
    net.setSourceHost("10.0.0.7");
    auto mark = ctrl.log().mark();
    const auto hostMark = host.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(testing::loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    // The controller can hear "accepted" before the host has finished its own side.
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, hostMark));
    auto record = host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->LastAddress, "10.0.0.7");
    strangers.clear();
}

TEST(EngineDeathTest, DestroyedFromItsOwnCallbackIsRefusedWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            testing::MemoryNetwork net;
            Store store("pc");
            std::unique_ptr<RemoteEngine> engine;
            EngineCallbacks cb;
            cb.Event = [&](const EngineEvent& e) {
                if (std::holds_alternative<ClientEvent>(e) &&
                    std::get<ClientEvent>(e).kind == ClientEventKind::failed)
                    engine.reset();
            };
            engine = RemoteEngine::NewRemoteEngine(*store.store, cb, {&net, nullptr, {}}).value();
            (void)engine->Connect("127.0.0.1:1", "123456");  // refused at once, on an engine task
            OneShot never;
            (void)never.waitUntil(Clock::now() + 10s);
        },
        "RemoteEngine destroyed from one of its own callbacks");
}

}  // namespace
}  // namespace brindle::engine
