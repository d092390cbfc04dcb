// What the session window shows over the picture, and the controller's line, as the client
// events of a lost, a reconnected, a cancelled and a stalled session arrive.
#include <gtest/gtest.h>

#include "app/state/session_link.h"

namespace brindle::app {
namespace {

using engine::ClientEvent;
using K = engine::ClientEventKind;
using engine::SessionEnd;

// The defaults stand for an event outside any reconnect attempt that gives no reason for an end,
// so a case names the flag and the reason only where they matter. Each event carries the same peer
// name.
ClientEvent ev(K kind, std::string text, bool reconnecting = false, SessionEnd end = SessionEnd::none) {
    ClientEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.reconnecting = reconnecting;
    e.end = end;
    e.peerName = "Studio PC";
    return e;
}

TEST(SessionLink, FollowsTheEventsOfALinkInTrouble) {
    // Each case starts from a default link and feeds its events in order. The reconnecting flag
    // tells an automatic attempt from the user's own: a failed or connecting event with it keeps
    // the trouble, one without it ends the trouble.
    const struct Case {
        const char* name;
        std::vector<ClientEvent> events;
        LinkTrouble trouble;    // after the last event
        std::string line;       // the controller's line after it
    } cases[] = {
        {"lost and being got back", {ev(K::disconnected, "Connection lost — reconnecting…", true, SessionEnd::lost)},
         LinkTrouble::reconnecting, "Connection lost — reconnecting…"},
        {"attempts keep it",
         {ev(K::disconnected, "Connection lost — reconnecting…", true, SessionEnd::lost),
          ev(K::connecting, "Connecting directly to 10.0.0.5:56321…", true),
          ev(K::failed, "Connection failed: connection refused", true)},
         LinkTrouble::reconnecting, "Connection failed: connection refused"},
        {"back", {ev(K::disconnected, "x", true, SessionEnd::lost), ev(K::connected, "Connected securely to Studio PC")},
         LinkTrouble::none, "Connected securely to Studio PC"},
        {"cancelled says what happened",
         {ev(K::disconnected, "x", true, SessionEnd::lost), ev(K::disconnected, "Disconnected", false, SessionEnd::requested)},
         LinkTrouble::none, "Connection lost"},
        {"given up on a refusal",
         {ev(K::disconnected, "x", true, SessionEnd::lost), ev(K::failed, "Connection rejected: access was rejected")},
         LinkTrouble::none, "Connection rejected: access was rejected"},
        {"the user's own connection ends it",
         {ev(K::disconnected, "x", true, SessionEnd::lost), ev(K::connecting, "Connecting directly to 10.0.0.9:56321…")},
         LinkTrouble::none, "Connecting directly to 10.0.0.9:56321…"},
        {"lost without getting back", {ev(K::disconnected, "Connection lost", false, SessionEnd::lost)}, LinkTrouble::none,
         "Connection lost"},
        {"a plain disconnect", {ev(K::disconnected, "Disconnected", false, SessionEnd::requested)}, LinkTrouble::none,
         "Disconnected"},
        {"stalled", {ev(K::connected, "c"), ev(K::stalled, "Waiting for Studio PC…")}, LinkTrouble::waiting,
         "Waiting for Studio PC…"},
        {"heard from again", {ev(K::stalled, "w"), ev(K::resumed, "Connected securely to Studio PC")}, LinkTrouble::none,
         "Connected securely to Studio PC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLink link;
        std::string line;
        for (const auto& e : c.events) {
            // The line is worked out before the link moves on, because it depends on the trouble
            // as it stood when the event came. In "cancelled says what happened" the last event
            // reads "Disconnected", but the link is still reconnecting, so the line becomes
            // "Connection lost". Once the event is applied the trouble is none, just as in the
            // plain disconnect, which expects "Disconnected".
            line = clientLine(link, e);
            link = applyClientEvent(link, e);
        }
        // Both values are overwritten by each event, so only what the last one left is compared.
        EXPECT_EQ(link.trouble, c.trouble);
        EXPECT_EQ(line, c.line);
    }
    // Only the waiting text names the peer; a link without trouble gives an empty text.
    EXPECT_EQ(troubleText({LinkTrouble::reconnecting, "Studio PC"}), "Connection lost — reconnecting…");
    EXPECT_EQ(troubleText({LinkTrouble::waiting, "Studio PC"}), "Waiting for Studio PC…");
    EXPECT_EQ(troubleText({}), "");
}

}  // namespace
}  // namespace brindle::app
