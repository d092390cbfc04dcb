/*
 * Checks how the host's and the client's state become one short line and a colour. Host events are
 * folded into a HostView by applyHostEvent, and hostSummary then reads the view, so a result can
 * depend on earlier events as well as the last. Client cases build a ClientView directly and pass
 * it to clientSummary with the name of a host to reconnect to and a hint. Several rules can match
 * at once, so much of what is checked is which one wins.
 */
#include <gtest/gtest.h>

#include "app/state/summaries.h"

namespace brindle::app {
namespace {

using engine::HostEvent;
using engine::HostEventKind;
using engine::RelayHosting;

// The defaults describe a host with no session, no relay and no peer. An event that arrives during
// a session must therefore pass its session count, or the view would take the session as over.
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

// The failure, its cause, the target and the elapsed time keep their defaults, so a view made here
// is judged by its kind and its texts. Tests that need a typed failure or a running time set it
// afterwards.
ClientView cv(std::string status, std::optional<engine::ClientEventKind> kind, std::string peer, std::string notice) {
    ClientView v;
    v.status = std::move(status);
    v.kind = kind;
    v.activePeerName = std::move(peer);
    v.notice = std::move(notice);
    return v;
}

// Folds the events into a new view in the order given; an empty list shows what a view says before
// any event.
Summary after(std::initializer_list<HostEvent> events) {
    HostView v;
    for (const auto& e : events) applyHostEvent(v, e);
    return hostSummary(v);
}

const HostEvent lanReady = ev(HostEventKind::listening, "Ready on this network (port 56321) • Internet relay not configured", true);
// This event alone brings the peer's name, which later events in the same session leave empty.
const HostEvent started = ev(HostEventKind::sessionStarted, "Connected: Laptop", true, 1, RelayHosting::ready, "Laptop");

TEST(HostSummary, FromWhatTheEventsSaid) {
    EXPECT_EQ(after({}), (Summary{"Not accepting connections", colorOffline}));
    EXPECT_EQ(after({lanReady}), (Summary{"Ready — trusted PCs can connect", colorOnline}));
    EXPECT_EQ(after({lanReady, started}), (Summary{"In use by Laptop", colorAccent}));
    // The session count is back to 0 while listening is still true, so the summary returns to
    // ready. Its words come from those fields and not from the event's text.
    EXPECT_EQ(after({lanReady, started, ev(HostEventKind::sessionEnded, "Ready … remote session ended", true)}),
              (Summary{"Ready — trusted PCs can connect", colorOnline}));
    // Listening is true here as well, but a relay that is still connecting keeps the summary from
    // saying ready.
    EXPECT_EQ(after({ev(HostEventKind::relay, "Registering QEL-A on the Internet…", true, 0, RelayHosting::connecting)}),
              (Summary{"Connecting to the network…", colorTextSecondary}));
    // No session is counted yet: the relay's incoming state alone gives the accent colour before
    // anyone is in control.
    EXPECT_EQ(after({ev(HostEventKind::relay, "Internet connection received • authenticating trusted device…", true, 0,
                        RelayHosting::incoming)}),
              (Summary{"Trusted device is connecting…", colorAccent}));
    EXPECT_EQ(after({lanReady, ev(HostEventKind::stopped, "Connections are off", false)}),
              (Summary{"Not accepting connections", colorOffline}));
}

// A relay line or a capture failure during a session must not turn the sidebar to "ready"
// while someone controls this PC.
TEST(HostSummary, SessionOutranksRelayLinesAndCaptureFailures) {
    // These three events carry a session count of 1 but no peer name. The summary can still say
    // Laptop only because the name from the session's start is kept while the session lasts.
    const HostEvent reregistering =
        ev(HostEventKind::relay, "Internet relay reconnecting: EOF", true, 1, RelayHosting::reconnecting);
    const HostEvent relayReady = ev(HostEventKind::listening, "Ready on the Internet • ID QEL-A • waiting", true, 1,
                                    RelayHosting::ready);
    HostEvent capture = ev(HostEventKind::captureFailed, "Screen capture failed: display lost", true, 1);
    EXPECT_EQ(after({started, reregistering}).text, "In use by Laptop");
    EXPECT_EQ(after({started, relayReady}).text, "In use by Laptop");
    EXPECT_EQ(after({started, capture}).text, "In use by Laptop");

    HostView v;
    for (const auto& e : {started, capture}) applyHostEvent(v, e);
    // The same view answers two questions: the summary keeps saying who is in control, while the
    // status line shows the capture failure.
    EXPECT_EQ(hostStatusLine(v), "Screen capture failed: display lost");
    // The end of the session also clears the capture failure, so the status line takes this
    // event's text and the summary goes back to the online colour.
    applyHostEvent(v, ev(HostEventKind::sessionEnded, "Ready again", true));
    EXPECT_EQ(hostStatusLine(v), "Ready again");
    EXPECT_EQ(hostSummary(v).color, colorOnline);
}

TEST(HostSummary, FailuresOutrankListening) {
    EXPECT_EQ(after({lanReady, ev(HostEventKind::listenerFailed, "Listener stopped: too many open files", false)}),
              (Summary{"Listener stopped: too many open files", colorDanger}));
    // Listening stays true in the second event, yet the invalid relay setting wins. The failure is
    // shown in the event's own words.
    EXPECT_EQ(after({ev(HostEventKind::listening, "Connecting this computer to the Internet relay…", true, 0,
                        RelayHosting::connecting),
                     ev(HostEventKind::relay, "Internet relay setting is invalid", true, 0, RelayHosting::invalid)}),
              (Summary{"Internet relay setting is invalid", colorDanger}));
    // Listening again clears the listener's failure.
    EXPECT_EQ(after({ev(HostEventKind::listenerFailed, "Listener stopped: x", false), lanReady}).color, colorOnline);
}

// A listener that fell back to loopback must not read as reachable from the network, unless
// the relay carries it.
TEST(HostSummary, LoopbackFallbackSaysOnlyThisComputer) {
    // The loopback state is carried by localOnly and not by the text, so it is set on the event by
    // hand together with the wanted and the bound port.
    HostEvent fallback = ev(HostEventKind::listening, "Ready only on this computer (port 40001; port 56321 is in use) • x", true);
    fallback.localOnly = true;
    fallback.port = 56321;
    fallback.boundPort = 40001;
    EXPECT_EQ(after({fallback}),
              (Summary{"Ready only on this computer", colorTextSecondary}));
    // The copy keeps localOnly set, which shows that a ready relay outweighs it.
    HostEvent relayReady = fallback;
    relayReady.relay = RelayHosting::ready;
    EXPECT_EQ(after({relayReady}).text, "Ready — trusted PCs can connect");
    EXPECT_EQ(after({fallback, ev(HostEventKind::stopped, "Connections are off", false)}).text,
              "Not accepting connections");
}

// Every common failure gets words from its typed kind and cause, whatever the engine's text;
// the engine's text stays behind as the detail.
TEST(ClientSummary, FailureWordsComeFromTheTypedCause) {
    using F = engine::ClientFailure;
    struct Case {
        F failure;
        ErrorCode cause;
        std::string target;
        std::string want;
    };
    const std::string t = "10.0.0.2:56321";
    // The cause picks the sentence within a failure kind, and the target is put into it. An
    // unknown name is shown without its port, so "den-pc:56321" becomes "den-pc", while a bad
    // address is shown whole. Rows that expect "ENGINE TEXT" have no wording of their own and fall
    // back to the status.
    const Case cases[] = {
        {F::unreachable, ErrorCode::refused, t,
         "No PC accepts connections at 10.0.0.2:56321. Is it listening?"},
        {F::unreachable, ErrorCode::unreachable, t,
         "Cannot reach 10.0.0.2:56321. Is it on this network?"},
        {F::unreachable, ErrorCode::timeout, t,
         "10.0.0.2:56321 did not answer in time. Is the PC on?"},
        {F::unreachable, ErrorCode::nameNotFound, "den-pc:56321",
         "No computer named den-pc was found. Try its IP address."},
        {F::unreachable, ErrorCode::badAddress, "den-pc:",
         "den-pc: has no valid port. Use an address such as 192.168.1.20:56321."},
        {F::unreachable, ErrorCode::generic, t, "Could not connect to 10.0.0.2:56321."},
        {F::relay, ErrorCode::nameNotFound, "QEL-A",
         "Cannot reach the Internet relay. Check its address in Settings."},
        {F::relay, ErrorCode::generic, "QEL-A", "ENGINE TEXT"},
        {F::pairingCodeNeeded, ErrorCode::generic, t,
         "That PC does not know this one yet. Enter its one-time password."},
        {F::notTrusted, ErrorCode::generic, t, "That PC refused this one. Enter the one-time password it shows now."},
        {F::pairingLocked, ErrorCode::generic, t, "Too many wrong one-time passwords. Try again in 2 minutes."},
        {F::identityChanged, ErrorCode::generic, t, "ENGINE TEXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // The fields are filled by position, so a change to the order of ClientView's members has
        // to be followed here.
        ClientView v{"ENGINE TEXT", engine::ClientEventKind::failed, "", "", c.failure, c.cause, c.target, std::nullopt};
        EXPECT_EQ(clientSummary(v, "", ""), (Summary{c.want, colorDanger}));
        // The detail is empty when the summary already is the engine's text, so the same sentence
        // is not shown twice.
        EXPECT_EQ(clientDetail(v, "", ""), c.want == "ENGINE TEXT" ? "" : "ENGINE TEXT");
    }
    // A cancel is no fault; a running attempt shows its time beside the engine's words.
    ClientView cancelled = cv("Connection cancelled", engine::ClientEventKind::failed, "", "");
    // The kind is still failed; only the typed failure takes the danger colour away.
    cancelled.failure = F::cancelled;
    EXPECT_EQ(clientSummary(cancelled, "", ""), (Summary{"Connection cancelled", colorTextSecondary}));
    ClientView running = cv("Connecting directly to 10.0.0.2:56321…", engine::ClientEventKind::connecting, "", "");
    running.elapsed = std::chrono::seconds(7);
    EXPECT_EQ(clientSummary(running, "", "").text, "Connecting directly to 10.0.0.2:56321…  ·  7 s");
}

TEST(ClientSummary, RulesInOrder) {
    using K = engine::ClientEventKind;
    struct Case {
        const char* name;
        ClientView view;
        std::string reconnect, hint;
        Summary want;
    };
    // A notice wins even over an open session. A host to reconnect to matters only when the client
    // is idle or disconnected: with "Lab" given, a session, a running attempt and a rejection all
    // keep their own line. It also comes before the hint, which is left for a disconnected client
    // with nothing to reconnect to.
    const Case cases[] = {
        {"notice first", cv("Connected securely to Den", K::connected, "Den", "Bad code"), "", "", {"Bad code", colorDanger}},
        {"in session", cv("Connected securely to Den", K::connected, "Den", ""), "Lab", "", {"● In session with Den", colorOnline}},
        {"connecting", cv("Connecting directly to 10.0.0.2:56321…", K::connecting, "", ""), "Lab", "",
         {"Connecting directly to 10.0.0.2:56321…", colorAccent}},
        {"reconnecting when idle", cv("", std::nullopt, "", ""), "Lab", "hint",
         {"Reconnecting to Lab automatically as soon as it is online…", colorTextSecondary}},
        {"reconnecting after disconnect", cv("Disconnected", K::disconnected, "", ""), "Lab", "",
         {"Reconnecting to Lab automatically as soon as it is online…", colorTextSecondary}},
        {"failure", cv("Connection failed: refused", K::failed, "", ""), "", "", {"Connection failed: refused", colorDanger}},
        {"failure outranks nothing armed", cv("Connection rejected: busy", K::failed, "", ""), "Lab", "",
         {"Connection rejected: busy", colorDanger}},
        {"disconnected shows the hint", cv("Disconnected", K::disconnected, "", ""), "", "Trusted PC — Den connects without a password.",
         {"Trusted PC — Den connects without a password.", colorTextSecondary}},
        {"nothing", cv("", std::nullopt, "", ""), "", "", {"", colorTextSecondary}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text and colour are compared together, since two rules may share a colour but not a
        // meaning.
        EXPECT_EQ(clientSummary(c.view, c.reconnect, c.hint), c.want);
    }
}

}  // namespace
}  // namespace brindle::app
