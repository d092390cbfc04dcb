// Sessions off the happy path: a host that goes away and comes back, a host that stops
// answering, and the pings that show it (numbered and answered with "rtt"), which a v1 peer
// never receives.
#include <gtest/gtest.h>

#include <thread>

#include "core/engine/host_session.h"
#include "core/engine/reconnect.h"
#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "support/engine_peer.h"
#include "support/fake_stream.h"
#include "support/memory_network.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace std::chrono_literals;
using testing::loopback;
using testing::network;
using testing::Peer;

std::function<void(EngineDeps&)> reconnecting() {
    return [](EngineDeps& deps) { deps.reconnect.enabled = true; };
}

// Connects and waits for the session; the outcome's text when it did not start.
::testing::AssertionResult connects(Peer& ctrl, const std::function<Status()>& connect) {
    auto mark = ctrl.log().mark();
    if (auto st = connect(); !st) return ::testing::AssertionFailure() << st.error().message();
    auto outcome = ctrl.log().waitOutcome(mark);
    if (!outcome) return ::testing::AssertionFailure() << "no outcome";
    if (outcome->kind != ClientEventKind::connected) return ::testing::AssertionFailure() << outcome->text;
    return ::testing::AssertionSuccess();
}

// A host session of a moving test pattern, pinging every millisecond, over a fake link whose
// controller end the test reads and writes.
struct HostSessionLink {
    explicit HostSessionLink(const protocol::SessionProtocol& spoken) {
        auto link = testing::makeFakeStreamPair();
        hostConn = transport::FramedConn::create(link.b->handle());
        ctrl = transport::FramedConn::create(link.a->handle());
        ctrl->setProtocol(spoken);
        hostSide = std::thread([this, spoken] { runHostSession(hostConn, spoken, media.get(), tasks, {}, nullptr, 1ms); });
    }
    ~HostSessionLink() {
        ctrl->close();
        hostSide.join();
        tasks.joinAll();
    }
    std::shared_ptr<host::TestPatternDesk> desk = std::make_shared<host::TestPatternDesk>(640, 360, true);
    std::shared_ptr<host::StreamingHostMedia> media = std::make_shared<host::StreamingHostMedia>(desk, desk);
    std::shared_ptr<transport::FramedConn> hostConn, ctrl;
    TaskGroup tasks;
    std::thread hostSide;
};

bool isLost(const ClientEvent& e) {
    return e.kind == ClientEventKind::disconnected && e.end == SessionEnd::lost;
}

TEST(Reconnect, PausesDoubleUpToTheCap) {
    const ReconnectOptions options;
    const std::pair<int, Clock::duration> cases[] = {{1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 8s}, {40, 8s}};
    for (auto [attempt, pause] : cases) EXPECT_EQ(reconnectDelay(options, attempt), pause) << attempt;
    EXPECT_TRUE(retryableFailure(ClientFailure::unreachable));
    EXPECT_TRUE(retryableFailure(ClientFailure::relay));
    EXPECT_FALSE(retryableFailure(ClientFailure::notTrusted));
    EXPECT_FALSE(retryableFailure(ClientFailure::identityChanged));
    EXPECT_FALSE(retryableFailure(ClientFailure::anotherActive));
}

// A host that stops listening ends its sessions without a word. A session that paired just ends
// and says so; a trusted one is dialled again, refused while the host is away, and comes back by
// itself once the host listens again. A disconnect of the user's then ends it for good.
TEST(LostSession, ATrustedHostThatComesBackIsReconnectedByItself) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network(), nullptr, reconnecting());
    const int port = host.listen();

    auto hostMark = host.log().mark();
    ASSERT_TRUE(connects(ctrl, [&] { return ctrl.engine().Connect(loopback(port), host.code()); }));
    // The controller may see the accept before the host made it a session: stopped in between,
    // the host would end a handshake, not a session.
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, hostMark));
    auto mark = ctrl.log().mark();
    hostMark = host.log().mark();
    host.engine().StopListener();
    auto lost = ctrl.log().waitClientIf(isLost, mark);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->text, "Connection lost");
    EXPECT_FALSE(lost->reconnecting) << "a session that paired is not dialled again";
    EXPECT_EQ(lost->peerID, host.deviceID());

    // Windows keeps a port taken while a connection accepted on it stays open: listening again
    // only once the host's side of the session closed keeps the port.
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionEnded, hostMark));
    hostMark = host.log().mark();
    ASSERT_TRUE(host.engine().StartListener(port));
    ASSERT_TRUE(connects(ctrl, [&] { return ctrl.engine().ConnectTrusted(host.deviceID()); }));
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, hostMark));

    mark = ctrl.log().mark();
    hostMark = host.log().mark();
    host.engine().StopListener();
    lost = ctrl.log().waitClientIf(isLost, mark);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->text, "Connection lost — reconnecting…");
    EXPECT_TRUE(lost->reconnecting);
    EXPECT_EQ(lost->retryIn, 1s);
    // Refused while the host is away; each failure promises the next attempt.
    auto refused = ctrl.log().waitClientIf([](const ClientEvent& e) { return e.kind == ClientEventKind::failed; }, mark);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failure, ClientFailure::unreachable);
    EXPECT_TRUE(refused->reconnecting);
    EXPECT_EQ(refused->attempt, 1);
    EXPECT_EQ(refused->retryIn, 2s);

    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionEnded, hostMark));
    ASSERT_TRUE(host.engine().StartListener(port));
    auto back = ctrl.log().waitClient(ClientEventKind::connected, mark, 60s);
    ASSERT_TRUE(back);
    EXPECT_GE(back->attempt, 2);
    EXPECT_EQ(back->peerID, host.deviceID());
    EXPECT_EQ(ctrl.engine().ActiveRemote().first, host.deviceID());

    mark = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    auto ended = ctrl.log().waitClient(ClientEventKind::disconnected, mark);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, SessionEnd::requested);
    EXPECT_FALSE(ended->reconnecting);
}

// Cancelling while the engine waits to dial again ends the reconnection: nothing is dialled
// after it, and the user's own connection later is the only attempt.
TEST(LostSession, ADisconnectWhileReconnectingEndsIt) {
    Peer host("host-pc", network());
    // A pause longer than the test, so the cancel surely comes while the engine waits.
    Peer ctrl("ctrl-pc", network(), nullptr, [](EngineDeps& deps) {
        deps.reconnect.enabled = true;
        deps.reconnect.first = 10min;
        deps.reconnect.cap = 10min;
    });
    const int port = host.listen();
    ASSERT_TRUE(connects(ctrl, [&] { return ctrl.engine().Connect(loopback(port), host.code()); }));
    ctrl.engine().DisconnectClient();
    ASSERT_TRUE(connects(ctrl, [&] { return ctrl.engine().ConnectTrusted(host.deviceID()); }));

    auto mark = ctrl.log().mark();
    host.engine().StopListener();
    auto lost = ctrl.log().waitClientIf(isLost, mark);
    ASSERT_TRUE(lost && lost->reconnecting);
    auto cancelled = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    auto ended = ctrl.log().waitClient(ClientEventKind::disconnected, cancelled);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, SessionEnd::requested);

    ASSERT_TRUE(host.engine().StartListener(port));
    ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
    auto outcome = ctrl.log().waitOutcome(cancelled);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
    EXPECT_EQ(outcome->attempt, 0);
    // Had the cancel not ended the waiting reconnection, its ten-minute pause would also hold
    // up the engine's end below.
    for (const auto& e : ctrl.log().events()) {
        const auto* c = std::get_if<ClientEvent>(&e);
        if (c && c->kind == ClientEventKind::connecting) {
            EXPECT_EQ(c->attempt, 0);
        }
    }
}

// A host whose end stops reading and writing, as a stopped process would: the v2 controller
// says it is waiting within seconds, drops input meanwhile, and is back once the host is.
TEST(StalledHost, IsWaitedForAndInputIsDroppedMeanwhile) {
    testing::MemoryNetwork net;
    Peer host("host-pc", net);
    Peer ctrl("ctrl-pc", net);
    const int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect("127.0.0.1:" + std::to_string(port), host.code()));
    auto connected = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(connected && connected->kind == ClientEventKind::connected) << (connected ? connected->text : "");
    ASSERT_TRUE(connected->protocol.has(protocol::Feature::ping));
    auto link = net.connections().back();

    mark = ctrl.log().mark();
    link.b->setStalled(true);
    auto waiting = ctrl.log().waitClient(ClientEventKind::stalled, mark);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text, "Waiting for host-pc…");
    EXPECT_FALSE(ctrl.engine().SendInput({protocol::InputKind::move, 10, 10}));

    link.b->setStalled(false);
    auto resumed = ctrl.log().waitClient(ClientEventKind::resumed, mark);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->text, "Connected securely to host-pc");
    EXPECT_TRUE(ctrl.engine().SendInput({protocol::InputKind::move, 10, 10}));
}

// The host's session pings only a peer that turned "ping" on: at v1 it sends pictures and
// nothing else, however many ping intervals pass.
TEST(SessionPings, GoOnlyToAPeerThatTurnedThemOn) {
    using protocol::MessageType;
    const protocol::SessionProtocol cases[] = {
        {protocol::ProtocolVersion::v1, {}},
        {protocol::ProtocolVersion::v2, protocol::FeatureSet::all()},
    };
    for (const auto& spoken : cases) {
        const bool pings = spoken.has(protocol::Feature::ping);
        SCOPED_TRACE(protocol::describe(spoken));
        HostSessionLink session(spoken);
        auto& ctrlConn = session.ctrl;
        int pictures = 0;
        bool pinged = false;
        // At v2 until the first ping, however long that takes; at v1 over many intervals.
        while (!pinged && (pings || pictures < 40)) {
            auto msg = ctrlConn->receive();
            ASSERT_TRUE(msg) << msg.error().message();
            if (msg->Type == MessageType::ping) {
                pinged = true;
                continue;
            }
            EXPECT_TRUE(msg->Type == MessageType::frame || msg->Type == MessageType::tiles ||
                        (pings && (msg->Type == MessageType::moves || msg->Type == MessageType::lossless ||
                                   msg->Type == MessageType::monitors)))
                << protocol::messageTypeName(msg->Type);
            ++pictures;
        }
        EXPECT_EQ(pinged, pings);
    }
}

// The host's side of "rtt" on the wire: its pings are numbered and it answers a numbered ping
// at once, but only where both turned "rtt" on; a v1 peer and a v2 peer without it see no
// number and no pong.
TEST(RttPings, AreNumberedAndAnsweredOnlyWhereRttIsOn) {
    auto withoutRtt = protocol::FeatureSet::all();
    withoutRtt.remove(protocol::Feature::rtt);
    const protocol::SessionProtocol cases[] = {
        {protocol::ProtocolVersion::v1, {}},
        {protocol::ProtocolVersion::v2, withoutRtt},
        {protocol::ProtocolVersion::v2, protocol::FeatureSet::all()},
    };
    for (const auto& spoken : cases) {
        SCOPED_TRACE(protocol::describe(spoken));
        const bool rtt = spoken.has(protocol::Feature::rtt);
        HostSessionLink session(spoken);
        auto& ctrlConn = session.ctrl;

        // A pong for a number the host never sent changes nothing; a numbered ping asks for one.
        auto strayPong = protocol::messageOfType(protocol::MessageType::pong);
        strayPong.Seq = 12345;
        ASSERT_TRUE(ctrlConn->send(strayPong));
        auto ping = protocol::messageOfType(protocol::MessageType::ping);
        ping.Seq = 7;
        ASSERT_TRUE(ctrlConn->send(ping));

        int pictures = 0;
        bool ponged = false, pinged = false;
        // With rtt until both the pong and a numbered ping came, however long that takes;
        // without, over many pictures.
        while (rtt ? !(ponged && pinged) : pictures < 40) {
            auto msg = ctrlConn->receive();
            ASSERT_TRUE(msg) << msg.error().message();
            if (msg->Type == protocol::MessageType::pong) {
                EXPECT_TRUE(rtt);
                EXPECT_EQ(msg->Seq, 7);
                ponged = true;
            } else if (msg->Type == protocol::MessageType::ping) {
                EXPECT_EQ(msg->Seq > 0, rtt);
                pinged = true;
            } else {
                ++pictures;
            }
        }
        EXPECT_EQ(ponged, rtt);
    }
}

}  // namespace
}  // namespace brindle
