/*
 * Feeds sequences of host events into a HostView and checks the short text and colour derived from
 * it, then checks the client side from ready-made views. The host tests apply their events one by
 * one and in order, because a later event can leave part of the view as an earlier one set it. The
 * client test skips events and runs clientSummary over a table of inputs and wanted results. Both
 * sides are largely about precedence: which fact wins when several hold at once.
 */
#include <gtest/gtest.h>

#include "app/state/summaries.h"

namespace brindle::app {
namespace {

using engine::HostEvent;
using engine::HostEventKind;
using engine::RelayHosting;

// The defaults describe a host with no session, no relay and no peer name, so a test spells out
// just the fields it cares about. An event left at sessions = 0 therefore also says that nobody is
// connected.
HostEvent ev(HostEventKind kind, std::string text, bool listening, int sessions = 0,
             RelayHosting relay = RelayHosting::notConfigured, std::string peer = "") {
    HostEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.listening = listening;
    e.sessions = sessions;
    e.relay = relay;
    e.peerName = std::move(peer);
    return e;
}

// Each call starts from a fresh HostView, so an empty list gives the summary before any event has
// come in. The view is dropped on return; a test that also needs hostStatusLine has to keep its
// own.
Summary after(std::initializer_list<HostEvent> events) {
    HostView v;
    for (const auto& e : events) applyHostEvent(v, e);
    return hostSummary(v);
}

const HostEvent lanReady = ev(HostEventKind::listening, "Ready on this network (port 56321) • Internet relay not configured", true);
const HostEvent started = ev(HostEventKind::sessionStarted, "Connected: Laptop", true, 1, RelayHosting::ready, "Laptop");

TEST(HostSummary, FromWhatTheEventsSaid) {
    EXPECT_EQ(after({}), (Summary{"Not accepting connections", colorOffline}));
    EXPECT_EQ(after({lanReady}), (Summary{"Ready — trusted PCs can connect", colorOnline}));
    EXPECT_EQ(after({lanReady, started}), (Summary{"In use by Laptop", colorAccent}));
    // The ending event carries sessions = 0 with listening still true, which takes the summary
    // from the peer's name back to ready.
    EXPECT_EQ(after({lanReady, started, ev(HostEventKind::sessionEnded, "Ready … remote session ended", true)}),
              (Summary{"Ready — trusted PCs can connect", colorOnline}));
    // Listening is true here as well, yet the relay state decides: connecting must not read as
    // ready, while notConfigured in lanReady does.
    EXPECT_EQ(after({ev(HostEventKind::relay, "Registering QEL-A on the Internet…", true, 0, RelayHosting::connecting)}),
              (Summary{"Connecting to the network…", colorTextSecondary}));
    EXPECT_EQ(after({ev(HostEventKind::relay, "Internet connection received • authenticating trusted device…", true, 0,
                        RelayHosting::incoming)}),
              (Summary{"Trusted device is connecting…", colorAccent}));
    EXPECT_EQ(after({lanReady, ev(HostEventKind::stopped, "Connections are off", false)}),
              (Summary{"Not accepting connections", colorOffline}));
}

// A relay line or a capture failure during a session must not turn the sidebar to "ready"
// while someone controls this PC.
TEST(HostSummary, SessionOutranksRelayLinesAndCaptureFailures) {
    // These events still count one session but carry no peer name, so the expected "In use by
    // Laptop" depends on the view keeping the name it got from started.
    const HostEvent reregistering =
        ev(HostEventKind::relay, "Internet relay reconnecting: EOF", true, 1, RelayHosting::reconnecting);
    const HostEvent relayReady = ev(HostEventKind::listening, "Ready on the Internet • ID QEL-A • waiting", true, 1,
                                    RelayHosting::ready);
    HostEvent capture = ev(HostEventKind::captureFailed, "Screen capture failed: display lost", true, 1);
    EXPECT_EQ(after({started, reregistering}).text, "In use by Laptop");
    EXPECT_EQ(after({started, relayReady}).text, "In use by Laptop");
    EXPECT_EQ(after({started, capture}).text, "In use by Laptop");

    // The status line and the summary part ways here: the line shows the capture failure while the
    // summary stays with the session. Both have to come from one view, so the events are applied
    // by hand.
    HostView v;
    for (const auto& e : {started, capture}) applyHostEvent(v, e);
    EXPECT_EQ(hostStatusLine(v), "Screen capture failed: display lost");
    applyHostEvent(v, ev(HostEventKind::sessionEnded, "Ready again", true));
    EXPECT_EQ(hostStatusLine(v), "Ready again");
    EXPECT_EQ(hostSummary(v).color, colorOnline);
}

TEST(HostSummary, FailuresOutrankListening) {
    // Listening is false, as in the stopped case above, but a failure must show its own text in
    // the danger colour instead of the plain offline line.
    EXPECT_EQ(after({lanReady, ev(HostEventKind::listenerFailed, "Listener stopped: too many open files", false)}),
              (Summary{"Listener stopped: too many open files", colorDanger}));
    EXPECT_EQ(after({ev(HostEventKind::listening, "Connecting this computer to the Internet relay…", true, 0,
                        RelayHosting::connecting),
                     ev(HostEventKind::relay, "Internet relay setting is invalid", true, 0, RelayHosting::invalid)}),
              (Summary{"Internet relay setting is invalid", colorDanger}));
    // Listening again clears the listener's failure.
    EXPECT_EQ(after({ev(HostEventKind::listenerFailed, "Listener stopped: x", false), lanReady}).color, colorOnline);
}

TEST(ClientSummary, RulesInOrder) {
    using K = engine::ClientEventKind;
    // The braces for view give the status text, the event kind, the peer's name and the notice, so
    // the rows depend on the member order of ClientView.
    struct Case {
        const char* name;
        ClientView view;
        std::string reconnect, hint;
        Summary want;
    };
    // Several rows also fill an input of lower rank to prove the order. "in session" has Lab
    // waiting to reconnect and still shows Den, "reconnecting when idle" has a hint and still
    // shows Lab, and a failed attempt keeps its error even with Lab set. After a disconnect, Lab
    // replaces the status text, and without Lab the hint does.
    const Case cases[] = {
        {"notice first", {"Connected securely to Den", K::connected, "Den", "Bad code"}, "", "", {"Bad code", colorDanger}},
        {"in session", {"Connected securely to Den", K::connected, "Den", ""}, "Lab", "", {"● In session with Den", colorOnline}},
        {"connecting", {"Connecting directly to 10.0.0.2:56321…", K::connecting, "", ""}, "Lab", "",
         {"Connecting directly to 10.0.0.2:56321…", colorAccent}},
        {"reconnecting when idle", {"", std::nullopt, "", ""}, "Lab", "hint",
         {"Reconnecting to Lab automatically as soon as it is online…", colorTextSecondary}},
        {"reconnecting after disconnect", {"Disconnected", K::disconnected, "", ""}, "Lab", "",
         {"Reconnecting to Lab automatically as soon as it is online…", colorTextSecondary}},
        {"failure", {"Connection failed: refused", K::failed, "", ""}, "", "", {"Connection failed: refused", colorDanger}},
        {"failure outranks nothing armed", {"Connection rejected: busy", K::failed, "", ""}, "Lab", "",
         {"Connection rejected: busy", colorDanger}},
        {"disconnected shows the hint", {"Disconnected", K::disconnected, "", ""}, "", "Trusted PC — Den connects without a password.",
         {"Trusted PC — Den connects without a password.", colorTextSecondary}},
        {"nothing", {"", std::nullopt, "", ""}, "", "", {"", colorTextSecondary}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clientSummary(c.view, c.reconnect, c.hint), c.want);
    }
}

}  // namespace
}  // namespace brindle::app
