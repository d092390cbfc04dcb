// Which way the controller goes to a trusted host: the rule as a table, and two engines with
// a relay configured, where a host on the LAN is reached directly and one whose LAN address
// no longer answers is reached through the relay.
#include <gtest/gtest.h>

#include <functional>

#include "core/engine/route_choice.h"
#include "support/engine_peer.h"
#include "support/scripted_relay.h"

namespace brindle::engine {
namespace {

using namespace std::chrono_literals;
using config::DeviceRole;
using testing::loopback;
using testing::network;
using testing::Peer;
using testing::ScriptedRelay;

TEST(RouteChoice, Table) {
    const std::string id = "QEL-MZUHV-LPYMK-6XO3EP";
    const std::string relay = "wss://relay.example/relay";
    const Clock::duration brief = kLanFirstConnectTimeout, full = kDirectDialDeadline;
    struct Case {
        const char* what;
        std::string hostID, lastAddress, lanAddress, relayURL;
        std::vector<RouteStep> want;
    };
    const std::vector<Case> cases = {
        {"LAN address and relay: directly and briefly, then the relay", id, "10.0.0.1:56321", "", relay,
         {{Route::lan, "10.0.0.1:56321", brief}, {Route::relay, id, full}}},
        {"LAN address without relay: directly with the whole deadline", id, " 10.0.0.1:56321 ", "", " ",
         {{Route::lan, "10.0.0.1:56321", full}}},
        {"last reached through the relay, LAN address kept", id, id, "10.0.0.1:56321", relay,
         {{Route::lan, "10.0.0.1:56321", brief}, {Route::relay, id, full}}},
        {"only its ID known", id, id, "", relay, {{Route::relay, id, full}}},
        {"ID in lower case goes normalised", "qel-mzuhv-lpymk-6xo3ep", "", "", relay,
         {{Route::relay, id, full}}},
        {"only its ID and no relay: no way", id, id, "", "", {}},
        {"nothing known", id, "", "", "", {}},
        {"an ID that is none cannot go through the relay", "not-an-id", "10.0.0.1:1", "", relay,
         {{Route::lan, "10.0.0.1:1", full}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config::TrustedDevice host;
        host.ID = c.hostID;
        host.LastAddress = c.lastAddress;
        host.LanAddress = c.lanAddress;
        EXPECT_EQ(trustedRoutes(host, c.relayURL), c.want);
    }
}

std::vector<ClientEvent> clientEventsFrom(Peer& peer, std::size_t mark) {
    std::vector<ClientEvent> out;
    auto events = peer.log().events();
    for (std::size_t i = mark; i < events.size(); ++i)
        if (auto* e = std::get_if<ClientEvent>(&events[i])) out.push_back(*e);
    return out;
}

// The lines of one attempt that `start` begins, up to its session, which it must reach.
std::vector<std::string> linesToSession(Peer& ctrl, const std::function<Status()>& start, Route route) {
    auto mark = ctrl.log().mark();
    EXPECT_TRUE(start());
    auto outcome = ctrl.log().waitOutcome(mark);
    EXPECT_TRUE(outcome && outcome->kind == ClientEventKind::connected) << (outcome ? outcome->text : "(none)");
    if (outcome) {
        EXPECT_EQ(outcome->route, route);
    }
    std::vector<std::string> lines;
    for (const auto& e : clientEventsFrom(ctrl, mark)) {
        lines.push_back(e.text);
        if (e.kind == ClientEventKind::connected) break;
    }
    return lines;
}

// Ends the session and waits until both sides are done with it; after a session through the
// relay, until the host is registered there again.
void endSession(Peer& ctrl, Peer& host, bool relayed = false) {
    auto hostMark = host.log().mark();
    auto ended = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    // Both lines: the call's own and the session task's.
    EXPECT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, ended, 30s, 2));
    EXPECT_TRUE(host.log().waitHost(HostEventKind::sessionEnded, hostMark));
    if (relayed) {
        EXPECT_TRUE(host.log().waitRelay(RelayHosting::ready, hostMark));
    }
}

TEST(RouteChoice, TheLanFirstAndTheRelayWhenTheLanAddressDoesNotAnswer) {
    ScriptedRelay relay(network());
    Peer host("host-pc", network()), ctrl("ctrl-pc", network());
    ASSERT_TRUE(host.store().SetRelayURL(relay.address()));
    ASSERT_TRUE(ctrl.store().SetRelayURL(relay.address()));
    auto hostMark = host.log().mark();
    const int port = host.listen();
    ASSERT_TRUE(host.log().waitRelay(RelayHosting::ready, hostMark));
    const std::string hostID = host.deviceID();
    auto& engine = ctrl.engine();

    // A typed address goes directly, relay or not.
    const std::string code = host.code();
    EXPECT_EQ(linesToSession(ctrl, [&] { return engine.Connect(loopback(port), code); }, Route::lan),
              (std::vector<std::string>{"Connecting directly to " + loopback(port) + "…",
                                        "Connected securely to host-pc"}));
    EXPECT_EQ(ctrl.store().FindTrusted(hostID, DeviceRole::host)->LanAddress, loopback(port));
    endSession(ctrl, host);

    // The card: the LAN first, and it answers.
    EXPECT_EQ(linesToSession(ctrl, [&] { return engine.ConnectTrusted(hostID); }, Route::lan),
              (std::vector<std::string>{"Connecting directly to " + loopback(port) + "…",
                                        "Connected securely to host-pc"}));
    endSession(ctrl, host);

    // The host's LAN address no longer answers, or another PC answers there: the relay takes
    // over, with no failure between.
    Peer other("other-pc", network());
    const int otherPort = other.listen();
    auto gone = network().listen("127.0.0.1", 0);
    ASSERT_TRUE(gone);
    const std::string deadAddress = loopback((*gone)->port());
    gone->reset();  // destroyed, not only closed: a closed listener may keep its socket until then
    config::TrustedDevice record;
    for (const std::string& lan : {loopback(otherPort), deadAddress}) {
        SCOPED_TRACE(lan);
        record = *ctrl.store().FindTrusted(hostID, DeviceRole::host);
        record.LastAddress = record.LanAddress = lan;
        ASSERT_TRUE(ctrl.store().UpsertTrusted(record));
        EXPECT_EQ(linesToSession(ctrl, [&] { return engine.ConnectTrusted(hostID); }, Route::relay),
                  (std::vector<std::string>{"Connecting directly to " + lan + "…",
                                            "Connecting over the Internet to " + hostID + "…",
                                            "Connected securely over the Internet to host-pc"}));
        if (lan != deadAddress) endSession(ctrl, host, true);
    }
    // Reached through the relay, the host keeps its LAN address for the next time.
    record = *ctrl.store().FindTrusted(hostID, DeviceRole::host);
    EXPECT_EQ(record.LastAddress, hostID);
    EXPECT_EQ(record.LanAddress, deadAddress);
}

// Without a relay, a trusted host shows online while it answers at its LAN address, and no
// longer once it stops listening.
TEST(RouteChoice, TheLanProbeTellsWhichTrustedHostsAnswer) {
    Peer host("host-pc", network()), ctrl("ctrl-pc", network());
    const int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
    endSession(ctrl, host);

    mark = ctrl.log().mark();
    ctrl.engine().StartPresenceLoop();
    auto answered = ctrl.log().waitLanProbe(mark);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->online, std::set<std::string>{host.deviceID()});
    EXPECT_TRUE(ctrl.engine().DeviceIsOnline(host.deviceID()));
    EXPECT_FALSE(ctrl.engine().PresenceKnown());  // the relay's presence is still unknown

    mark = ctrl.log().mark();
    host.engine().StopListener();
    auto gone = ctrl.log().waitLanProbe(mark);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->online.empty());
    EXPECT_FALSE(ctrl.engine().DeviceIsOnline(host.deviceID()));
}

}  // namespace
}  // namespace brindle::engine
