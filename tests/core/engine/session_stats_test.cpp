// What a controller session counts for its connection panel, over real loopback TLS, and how
// the numbered pings of "rtt" measure the round trip.
#include <gtest/gtest.h>


#include "core/engine/host_handshake.h"
#include "core/engine/session_rtt.h"
#include "core/net/tls.h"
#include "core/protocol/tile_payload.h"
#include "core/stream/tile_codec.h"
#include "handshake_support.h"
#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "support/engine_peer.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace std::chrono_literals;
using protocol::Feature;
using protocol::FeatureSet;
using protocol::MessageType;
using protocol::ProtocolVersion;
using protocol::SessionProtocol;
using testing::loopback;
using testing::network;
using testing::Peer;

TEST(RoundTrips, MeasureOnlyPongsOfPingsStillWaiting) {
    RoundTrips rtt;
    const auto t0 = Clock::now();
    EXPECT_EQ(rtt.issue(t0), 1);
    EXPECT_EQ(rtt.issue(t0 + 1s), 2);
    EXPECT_EQ(rtt.issue(t0 + 2s), 3);
    EXPECT_FALSE(rtt.latest());
    EXPECT_FALSE(rtt.answered(99, t0 + 2s)) << "a number never sent";
    EXPECT_EQ(rtt.answered(2, t0 + 1s + 40ms), 40ms);
    EXPECT_FALSE(rtt.answered(2, t0 + 3s)) << "answered already";
    EXPECT_FALSE(rtt.answered(1, t0 + 3s)) << "overtaken by a later pong";
    EXPECT_EQ(rtt.latest(), 40ms);
    EXPECT_EQ(rtt.answered(3, t0 + 2s + 5ms), 5ms);

    // A peer that never answers: only the newest few are kept.
    RoundTrips unanswered;
    const std::int64_t first = unanswered.issue(t0);
    for (std::size_t i = 0; i < kMaxUnansweredPings; ++i) (void)unanswered.issue(t0);
    EXPECT_FALSE(unanswered.answered(first, t0 + 1s));
    EXPECT_TRUE(unanswered.answered(first + 1, t0 + 1s));
}

std::function<void(EngineDeps&)> speaking(ProtocolVersion newest, FeatureSet features = FeatureSet::all()) {
    return [=](EngineDeps& deps) {
        deps.protocol.newest = newest;
        deps.protocol.features = features;
    };
}

FeatureSet allBut(Feature f) {
    auto s = FeatureSet::all();
    s.remove(f);
    return s;
}

// Bytes are counted both ways on any session; the round trip and the host's quality only where
// both sides turned "rtt" on.
TEST(SessionStats, CountTheSessionAndMeasureTheRoundTripOnlyWithRtt) {
    struct Case {
        const char* name;
        ProtocolVersion hostNewest;
        FeatureSet hostFeatures;
        bool rtt;
    } cases[] = {
        {"v2 host with rtt", ProtocolVersion::v2, FeatureSet::all(), true},
        {"v2 host without rtt", ProtocolVersion::v2, allBut(Feature::rtt), false},
        {"v1 host", ProtocolVersion::v1, FeatureSet{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desk = std::make_shared<host::TestPatternDesk>(640, 360, true);
        auto media = std::make_shared<host::StreamingHostMedia>(desk, desk);
        Peer host("host-pc", network(), media, speaking(c.hostNewest, c.hostFeatures));
        Peer ctrl("ctrl-pc", network());
        const int port = host.listen();
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
        auto connected = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(connected && connected->kind == ClientEventKind::connected) << (connected ? connected->text : "");
        ASSERT_TRUE(ctrl.engine().SessionStats());
        ASSERT_TRUE(ctrl.log().waitFrames(1));
        // At v1 nothing goes up unless the user does something.
        ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::move, 5000, 5000}));

        auto counted = ctrl.log().waitStats(
            [&](const engine::SessionStats& s) {
                return s.bytesIn > 0 && s.bytesOut > 0 && s.width == 640 && s.updatesPerSecond > 0 &&
                       (!c.rtt || (s.roundTrip && s.quality && s.framesPerSecond));
            },
            mark);
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted->route, Route::lan);
        EXPECT_EQ(counted->protocol, connected->protocol);
        EXPECT_EQ(counted->height, 360);
        EXPECT_GT(counted->bytesInPerSecond, 0u);
        if (c.rtt) {
            EXPECT_GE(*counted->quality, 1);
            EXPECT_LE(*counted->quality, 100);
        }
        for (const auto& e : ctrl.log().events()) {
            if (const auto* s = std::get_if<engine::SessionStats>(&e); s && !c.rtt) {
                EXPECT_FALSE(s->roundTrip || s->quality || s->framesPerSecond);
            }
        }

        ctrl.engine().DisconnectClient();
        EXPECT_FALSE(ctrl.engine().SessionStats());
    }
}

// The controller's side of "rtt" on the wire, against a host scripted here: it answers a
// numbered ping at once and numbers its own pings only where both turned "rtt" on; a v1 host
// and a v2 host without it never see a pong or a number.
TEST(RttPings, TheControllerAnswersAndNumbersOnlyWhereRttIsOn) {
    auto withoutRtt = FeatureSet::all();
    withoutRtt.remove(Feature::rtt);
    const struct {
        const char* name;
        ProtocolVersion version;
        FeatureSet features;
    } cases[] = {
        {"v1 host", ProtocolVersion::v1, {}},
        {"v2 host without rtt", ProtocolVersion::v2, withoutRtt},
        {"v2 host with rtt", ProtocolVersion::v2, FeatureSet::all()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool rtt = c.features.has(Feature::rtt);
        handshake_support::Store hostStore("host-pc");
        Reporter quiet{EngineCallbacks{}};
        PairCodeKeeper keeper(quiet);
        ASSERT_TRUE(keeper.generate());
        auto listener = network().listen("127.0.0.1", 0).value();
        Peer ctrl("ctrl-pc", network());
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(listener->port()), keeper.current().first));

        auto accepted = listener->accept();
        ASSERT_TRUE(accepted);
        const auto id = hostStore.store->Identity();
        auto tlsContext =
            net::TlsServerContext::create({id.certificate.chain, id.privateKey, protocol::applicationProtocols(c.version)})
                .value();
        auto tls = tlsContext->handshake(std::move(*accepted), Clock::now() + 20s);
        ASSERT_TRUE(tls);
        HostHandshakeEnv env{*hostStore.store, keeper, quiet, [] { return std::pair<std::int64_t, std::int64_t>{64, 64}; }};
        env.version = c.version;
        env.features = c.features;
        env.channelBinding = handshake_support::pakeBinding(**tls);
        auto conn = transport::FramedConn::create(std::move(*tls));
        auto admitted = runHostHandshake(*conn, "127.0.0.1", env);
        ASSERT_TRUE(admitted) << admitted.error().message();
        conn->setProtocol(admitted->protocol);
        ASSERT_TRUE(ctrl.log().waitOutcome(mark));

        // A numbered ping, then a picture: once the picture is shown the ping was read, and an
        // answer would be queued ahead of the input sent after it.
        auto ping = protocol::messageOfType(MessageType::ping);
        ping.Seq = 5;
        ASSERT_TRUE(conn->send(ping));
        stream::RGBAImage image;
        image.resize(64, 64);
        auto jpeg = stream::encodeJPEG(image.view(), 80).value();
        ASSERT_TRUE(conn->offerCapture({std::make_shared<const Bytes>(protocol::marshalBinaryJPEG(64, 64, jpeg))},
                                       {Rect{0, 0, 64, 64}}));
        ASSERT_TRUE(ctrl.log().waitFrames(1));
        ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::move, 10, 10}));
        bool ponged = false;
        for (;;) {
            auto msg = conn->receive();
            ASSERT_TRUE(msg) << msg.error().message();
            if (msg->Type == MessageType::input) break;
            if (msg->Type == MessageType::pong) {
                EXPECT_EQ(msg->Seq, 5);
                ponged = true;
            }
            if (msg->Type == MessageType::ping) {
                EXPECT_EQ(msg->Seq > 0, rtt);
            }
        }
        EXPECT_EQ(ponged, rtt);
        if (rtt) {
            // Its own pings are numbered: answered, they give the session its round trip.
            for (;;) {
                auto msg = conn->receive();
                ASSERT_TRUE(msg) << msg.error().message();
                if (msg->Type != MessageType::ping) continue;
                ASSERT_GT(msg->Seq, 0);
                auto pong = protocol::messageOfType(MessageType::pong);
                pong.Seq = msg->Seq;
                pong.Quality = 77;
                pong.Fps = 42;
                ASSERT_TRUE(conn->send(pong));
                break;
            }
            auto measured = ctrl.log().waitStats([](const engine::SessionStats& s) { return s.roundTrip.has_value(); }, mark);
            ASSERT_TRUE(measured);
            EXPECT_EQ(measured->quality, 77);
            EXPECT_EQ(measured->framesPerSecond, 42.0);
        }
        conn->close();
        listener->close();
    }
}

}  // namespace
}  // namespace brindle
