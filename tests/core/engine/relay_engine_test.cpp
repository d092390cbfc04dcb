// Two engines meeting through a relay on loopback: pairing and reconnecting by device ID,
// the host's registration loop and its back-off, and what a relay that misbehaves gets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/engine/relay/presence.h"
#include "support/engine_peer.h"
#include "support/scripted_relay.h"

namespace brindle::engine {
namespace {

using namespace std::chrono_literals;
using config::DeviceRole;
using testing::network;
using testing::Peer;
using testing::ScriptedRelay;

// The registration loop's pauses, recorded and cut short so a test runs the loop quickly.
struct RecordedWaits {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Clock::duration> waits;
    std::size_t limit = 1000;  // then the loop is told to stop
    BackoffWait fn() {
        return [this](Clock::duration d, OneShot& cancel) {
            std::lock_guard lk(mu);
            waits.push_back(d);
            cv.notify_all();
            return waits.size() < limit && !cancel.isSet();
        };
    }
    // True once the loop has asked for `n` waits.
    bool waitFor(std::size_t n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 30s, [&] { return waits.size() >= n; });
    }
    std::vector<Clock::duration> taken() {
        std::lock_guard lk(mu);
        return waits;
    }
};

// A PC whose configuration names the relay.
struct RelayPeer {
    Peer peer;
    RelayPeer(std::string name, ScriptedRelay& relay, BackoffWait wait = {}, bool reconnect = false)
        : peer(std::move(name), network(), nullptr, [&](EngineDeps& d) {
              d.relayBackoffWait = std::move(wait);
              d.reconnect.enabled = reconnect;
          }) {
        EXPECT_TRUE(peer.store().SetRelayURL(relay.address()));
    }
};

std::string statusText(const std::optional<ClientEvent>& e) { return e ? e->text : "(none)"; }

// The host registers again soon after a loss, so a test does not wait for the real back-off.
BackoffWait shortPauses() {
    return [](Clock::duration, OneShot& cancel) { return !cancel.waitUntil(Clock::now() + 50ms); };
}

// The host listens through `relay` and the controller pairs with it by device ID.
void pairThroughRelay(RelayPeer& host, RelayPeer& ctrl, ScriptedRelay& relay) {
    host.peer.listen();
    ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().Connect(host.peer.deviceID(), host.peer.code()));
    ASSERT_EQ(statusText(ctrl.peer.log().waitOutcome(mark)), "Connected securely over the Internet to host-pc");
}

std::string testing_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(RelayEngine, PairByDeviceIDThenReconnectWithoutTheCode) {
    ScriptedRelay relay(network());
    RelayPeer host("host-pc", relay), ctrl("ctrl-pc", relay);
    auto hostMark = host.peer.log().mark();
    host.peer.listen();
    auto ready = host.peer.log().waitRelay(RelayHosting::ready, hostMark);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->text, "Ready on the Internet • ID " + host.peer.deviceID() + " • waiting for a trusted device");
    auto lines = host.peer.log().statuses();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].text, "Connecting this computer to the Internet relay…");
    EXPECT_EQ(lines[lines.size() - 2].text, "Registering " + host.peer.deviceID() + " on the Internet…");

    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().Connect(" " + host.peer.deviceID() + " ", host.peer.code()));
    auto outcome = ctrl.peer.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    EXPECT_EQ(outcome->text, "Connected securely over the Internet to host-pc");
    EXPECT_EQ(outcome->route, Route::relay);
    // The session's figures say so, with a round trip measured through the relay.
    auto stats = ctrl.peer.log().waitStats([](const SessionStats& s) { return s.roundTrip.has_value(); }, mark);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->route, Route::relay);
    EXPECT_TRUE(host.peer.log().waitHostIf([](const HostEvent& e) { return e.text == "Connected: ctrl-pc"; }, hostMark));
    EXPECT_TRUE(host.peer.log().waitRelay(RelayHosting::incoming, hostMark));
    // The controller remembers the host by its ID; the host remembers the relay's address.
    EXPECT_EQ(ctrl.peer.store().FindTrusted(host.peer.deviceID(), DeviceRole::host)->LastAddress, host.peer.deviceID());
    EXPECT_EQ(host.peer.store().FindTrusted(ctrl.peer.deviceID(), DeviceRole::controller)->LastAddress, "127.0.0.1");

    // The host registers again after the session; trusted now, no code needed.
    auto again = host.peer.log().mark();
    ctrl.peer.engine().DisconnectClient();
    ASSERT_TRUE(host.peer.log().waitRelay(RelayHosting::ready, again));
    mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().ConnectTrusted(host.peer.deviceID()));
    outcome = ctrl.peer.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, "Connected securely over the Internet to host-pc");
    auto roles = relay.roles();
    ASSERT_GE(roles.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(roles.begin(), roles.begin() + 4),
              (std::vector<std::string>{"host", "controller", "host", "controller"}));
}

TEST(RelayEngine, ARefusingRelayIsRetriedWithTheBackoff) {
    ScriptedRelay relay(network(), {.refuseStatus = 401, .refuseBody = "  token required \n"});
    RecordedWaits waits;
    waits.limit = 8;
    RelayPeer host("host-pc", relay, waits.fn());
    auto mark = host.peer.log().mark();
    host.peer.listen();
    auto failed = host.peer.log().waitRelay(RelayHosting::reconnecting, mark);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "Internet relay reconnecting: relay handshake failed: 401 Unauthorized: token required");
    // The eighth pause is refused, which ends the loop.
    ASSERT_TRUE(waits.waitFor(8));
    std::vector<Clock::duration> want = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    EXPECT_EQ(waits.taken(), want);
}

// A relay that accepts registrations and drops them at once (or answers with another line)
// is called again after a growing pause, not every second.
TEST(RelayEngine, RegistrationsThatEndBeforeAnyoneCameBackOff) {
    for (bool wrongLine : {false, true}) {
        SCOPED_TRACE(wrongLine ? "wrong ready line" : "dropped");
        ScriptedRelay::Script script;
        if (wrongLine) {
            script.readyLine = "QEL-RELAY-WRONG-V1\n";
            script.joinAnyHost = true;
        } else {
            script.dropRegistrations = true;
        }
        ScriptedRelay relay(network(), script);
        RecordedWaits waits;
        waits.limit = 5;
        RelayPeer host("host-pc", relay, waits.fn());
        std::unique_ptr<RelayPeer> ctrl;
        auto mark = host.peer.log().mark();
        host.peer.listen();
        if (wrongLine) {
            // Someone must ask for the host for the relay to send it a line.
            ctrl = std::make_unique<RelayPeer>("ctrl-pc", relay);
            ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
            ASSERT_TRUE(ctrl->peer.engine().Connect(host.peer.deviceID(), "123456"));
        }
        auto interrupted = host.peer.log().waitRelay(RelayHosting::reconnecting, mark);
        ASSERT_TRUE(interrupted);
        EXPECT_EQ(interrupted->text, "Internet relay connection was interrupted — reconnecting…");
        // The pause follows the report; stopping before it would leave nothing to look at.
        ASSERT_TRUE(waits.waitFor(wrongLine ? 1 : 5));
        host.peer.engine().StopListener();
        auto taken = waits.taken();
        ASSERT_FALSE(taken.empty());
        // About 2 s, then doubling (a tenth either way), never the bare second.
        Clock::duration expect = 2s;
        for (auto d : taken) {
            EXPECT_GE(d, expect * 9 / 10);
            EXPECT_LE(d, expect * 11 / 10);
            expect = std::min<Clock::duration>(expect * 2, 30s);
        }
    }
}

// Stopping while the host waits for a controller closes its registration at once and says
// nothing of an interruption; a session through the relay ends with it.
TEST(RelayEngine, StoppingClosesTheRegistrationQuietly) {
    ScriptedRelay relay(network());
    RelayPeer host("host-pc", relay), ctrl("ctrl-pc", relay);
    host.peer.listen();
    ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().Connect(host.peer.deviceID(), host.peer.code()));
    ASSERT_EQ(statusText(ctrl.peer.log().waitOutcome(mark)), "Connected securely over the Internet to host-pc");

    auto hostMark = host.peer.log().mark();
    auto ctrlMark = ctrl.peer.log().mark();
    host.peer.engine().StopListener();
    EXPECT_TRUE(ctrl.peer.log().waitClient(ClientEventKind::disconnected, ctrlMark));
    auto off = host.peer.log().waitHost(HostEventKind::stopped, hostMark);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->relay, RelayHosting::notConfigured);
    for (const auto& e : host.peer.log().events()) {
        if (auto* h = std::get_if<HostEvent>(&e)) {
            EXPECT_NE(h->relay, RelayHosting::reconnecting) << h->text;
        }
    }
}

TEST(RelayEngine, TheReadyLineInPiecesOrWithTheFirstBytes) {
    const ScriptedRelay::Script scripts[] = {{.splitReadyAt = 9}, {.readyWithFirstBytes = true}};
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.splitReadyAt ? "split" : "with the first TLS bytes");
        ScriptedRelay relay(network(), script);
        RelayPeer host("host-pc", relay), ctrl("ctrl-pc", relay);
        host.peer.listen();
        ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
        auto mark = ctrl.peer.log().mark();
        ASSERT_TRUE(ctrl.peer.engine().Connect(host.peer.deviceID(), host.peer.code()));
        auto outcome = ctrl.peer.log().waitOutcome(mark);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    }
}

TEST(RelayEngine, ARelayThatJoinsAnotherComputerLearnsNoSecret) {
    ScriptedRelay relay(network(), {.joinAnyHost = true});
    RelayPeer other("other-pc", relay), ctrl("ctrl-pc", relay);
    auto otherMark = other.peer.log().mark();
    other.peer.listen();
    ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
    Peer target("target-pc", network());  // never online
    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().Connect(target.deviceID(), "123456"));
    auto outcome = ctrl.peer.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, "Connection blocked: the relay connected to an unexpected computer");
    EXPECT_EQ(outcome->failure, ClientFailure::invalidIdentity);
    // The other host never saw a hello, so nothing was counted against its pairing code.
    ASSERT_TRUE(other.peer.log().waitHandshakesEnded(1));
    for (const auto& e : other.peer.log().events())
        if (auto* h = std::get_if<HandshakeEnded>(&e)) {
            EXPECT_EQ(h->reason, "refused: Invalid connection handshake");
        }
    EXPECT_FALSE(other.peer.store().FindTrusted(ctrl.peer.deviceID(), DeviceRole::controller));
    (void)otherMark;
}

TEST(RelayEngine, ConnectingByIDNeedsAUsableRelay) {
    ScriptedRelay relay(network(), {.refuseStatus = 403, .refuseBody = "blocked"});
    RelayPeer ctrl("ctrl-pc", relay);
    Peer host("host-pc", network());
    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().Connect(host.deviceID(), "123456"));
    auto outcome = ctrl.peer.log().waitOutcome(mark);
    EXPECT_EQ(statusText(outcome), "Internet connection failed: relay handshake failed: 403 Forbidden: blocked");
    EXPECT_EQ(outcome->failure, ClientFailure::relay);
    EXPECT_EQ(relay.roles(), std::vector<std::string>{"controller"});
}

// A relay holds a controller while the host it named is not there; a cancel ends that wait.
TEST(RelayEngine, CancelEndsAnAttemptWaitingAtTheRelay) {
    ScriptedRelay relay(network());
    RelayPeer ctrl("ctrl-pc", relay);
    Peer host("host-pc", network());  // never registers
    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().Connect(host.deviceID(), "123456"));
    EXPECT_TRUE(ctrl.peer.engine().CancelConnecting());
    auto outcome = ctrl.peer.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failure, ClientFailure::cancelled);
    EXPECT_EQ(outcome->route, Route::relay);
    EXPECT_EQ(outcome->target, host.deviceID());
    EXPECT_FALSE(ctrl.peer.engine().CancelConnecting());  // nothing left to cancel
}

// The relay goes away during a session, and comes back on the same port: the controller's
// session ends, the host keeps registering until the relay answers again, and neither side
// needs a restart of its own.
TEST(RelayEngine, BothSidesRecoverWhenTheRelayRestarts) {
    auto relay = std::make_unique<ScriptedRelay>(network());
    const int port = relay->port();
    RelayPeer host("host-pc", *relay, shortPauses());
    RelayPeer ctrl("ctrl-pc", *relay);
    ASSERT_NO_FATAL_FAILURE(pairThroughRelay(host, ctrl, *relay));

    auto hostMark = host.peer.log().mark();
    auto ctrlMark = ctrl.peer.log().mark();
    relay->kill();
    EXPECT_TRUE(ctrl.peer.log().waitClient(ClientEventKind::disconnected, ctrlMark));
    ASSERT_TRUE(host.peer.log().waitRelay(RelayHosting::reconnecting, hostMark));
    relay.reset();

    ScriptedRelay again(network(), {}, port);
    ASSERT_TRUE(again.waitRegistered(1, Clock::now() + 30s));
    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().ConnectTrusted(host.peer.deviceID()));
    EXPECT_EQ(statusText(ctrl.peer.log().waitOutcome(mark)), "Connected securely over the Internet to host-pc");
}

// A trusted session through the relay whose tunnel went with the relay comes back by itself
// once the relay and the host's registration are back.
TEST(RelayEngine, ALostTunnelIsReconnectedByItself) {
    auto relay = std::make_unique<ScriptedRelay>(network());
    const int port = relay->port();
    RelayPeer host("host-pc", *relay, shortPauses());
    RelayPeer ctrl("ctrl-pc", *relay, {}, true);
    ASSERT_NO_FATAL_FAILURE(pairThroughRelay(host, ctrl, *relay));
    auto hostMark = host.peer.log().mark();
    ctrl.peer.engine().DisconnectClient();
    ASSERT_TRUE(host.peer.log().waitRelay(RelayHosting::ready, hostMark));
    auto mark = ctrl.peer.log().mark();
    ASSERT_TRUE(ctrl.peer.engine().ConnectTrusted(host.peer.deviceID()));
    ASSERT_EQ(statusText(ctrl.peer.log().waitOutcome(mark)), "Connected securely over the Internet to host-pc");

    mark = ctrl.peer.log().mark();
    relay->kill();
    auto lost = ctrl.peer.log().waitClient(ClientEventKind::disconnected, mark);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->end, SessionEnd::lost);
    EXPECT_TRUE(lost->reconnecting);
    auto refused = ctrl.peer.log().waitClient(ClientEventKind::failed, mark);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failure, ClientFailure::relay);
    EXPECT_TRUE(refused->reconnecting) << refused->text;
    relay.reset();

    ScriptedRelay again(network(), {}, port);
    auto back = ctrl.peer.log().waitClient(ClientEventKind::connected, mark, 90s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->route, Route::relay);
    EXPECT_GE(back->attempt, 1);
}

TEST(RelayEngine, PresenceFollowsTheRelaysRegistrations) {
    ScriptedRelay relay(network());
    RelayPeer host("host-pc", relay), ctrl("ctrl-pc", relay);
    EXPECT_FALSE(ctrl.peer.engine().PresenceKnown());
    (void)ctrl.peer.engine().RefreshPresenceNow();
    EXPECT_TRUE(ctrl.peer.engine().PresenceKnown());
    EXPECT_FALSE(ctrl.peer.engine().DeviceIsOnline(host.peer.deviceID()));

    host.peer.listen();
    ASSERT_TRUE(relay.waitRegistered(1, Clock::now() + 30s));
    auto mark = ctrl.peer.log().mark();
    (void)ctrl.peer.engine().RefreshPresenceNow();
    EXPECT_TRUE(ctrl.peer.engine().DeviceIsOnline(host.peer.deviceID()));
    // Every answer is also an event, for a window to repaint its cards.
    auto events = ctrl.peer.log().events();
    ASSERT_GT(events.size(), mark);
    auto* changed = std::get_if<PresenceChanged>(&events.back());
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->online, std::set<std::string>{host.peer.deviceID()});
}

// Answers of the relay's presence endpoint, and what each does to the known set.
TEST(RelayEngine, PresenceAnswersThatAreNotAListLeaveOrEmptyTheSet) {
    const std::string id = Peer("someone", network()).deviceID();
    const struct {
        const char* name;
        ScriptedRelay::Script script;
        bool known;   // presence is known afterwards
        bool online;  // `id` counts as online afterwards
        const char* error = nullptr;  // in the refresh's error, when it is one
    } cases[] = {
        {"listed", {.presenceBody = "{\"online\":[\"" + id + "\"]}"}, true, true},
        {"null list", {.presenceBody = "{\"online\":null}"}, true, false},
        {"not JSON", {.presenceBody = "<html>"}, false, false},
        {"unavailable", {.presenceStatus = 503, .presenceBody = "{\"online\":[\"" + id + "\"]}"}, true, false},
        // A redirect is an answer like any other that is not 200; it is never followed.
        {"redirect", {.presenceStatus = 302, .presenceHeaders = {"Location: http://127.0.0.1:1/api/presence"}}, true,
         false},
        {"too large", {.presenceBody = "{\"online\":[\"" + std::string(300 * 1024, 'x') + "\"]}"}, false, false},
        // Nobody online as for any other status, but the caller hears that the token was refused.
        {"token refused", {.presenceStatus = 401, .presenceBody = "{\"online\":[\"" + id + "\"]}"}, true, false,
         "refused this PC's token (HTTP 401)"},
        {"forbidden", {.presenceStatus = 403}, true, false, "refused this PC's token (HTTP 403)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRelay relay(network(), c.script);
        RelayPeer ctrl("ctrl-pc", relay);
        Status refreshed = ctrl.peer.engine().RefreshPresenceNow();
        if (c.error) {
            ASSERT_FALSE(refreshed);
            EXPECT_NE(refreshed.error().message().find(c.error), std::string::npos) << refreshed.error().message();
        } else if (c.known) {
            EXPECT_TRUE(refreshed) << refreshed.error().message();
        }
        EXPECT_EQ(ctrl.peer.engine().PresenceKnown(), c.known);
        EXPECT_EQ(ctrl.peer.engine().DeviceIsOnline(id), c.online);
        EXPECT_EQ(relay.presenceQueries(), 1);
    }
}

TEST(Presence, EndpointAndBody) {
    auto e = presenceEndpoint("wss://relay.example:8443/tunnel#" + std::string(32, 'A')).value();
    EXPECT_EQ(e.url, "https://relay.example:8443/api/presence");
    EXPECT_EQ(e.token, std::string(32, 'A'));
    e = presenceEndpoint("ws://10.0.0.1/other").value();
    EXPECT_EQ(e.url, "http://10.0.0.1/api/presence");
    EXPECT_EQ(e.token, "");
    EXPECT_EQ(presenceEndpoint("").error().message(), "enter an Internet relay address");

    const std::string a = "QEL-AAAAA-BBBBB-CCCCCC", b = "QEL-DDDDD-EEEEE-FFFFFF";
    auto set = parsePresenceBody("{\"online\":[\"" + testing_lower(a) + "\",\"  " + b + " \",\"not an id\"],\"x\":1}");
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (std::set<std::string>{a, b}));
    EXPECT_EQ(parsePresenceBody("{}").value(), std::set<std::string>{});
    EXPECT_EQ(parsePresenceBody("{\"online\":[]} trailing").value(), std::set<std::string>{});
    EXPECT_FALSE(parsePresenceBody("{\"online\":[1]}"));
    EXPECT_FALSE(parsePresenceBody("[]"));
}

}  // namespace
}  // namespace brindle::engine
