#pragma once
// What the session window shows over the remote picture while the link is not well, kept from
// the client events: a lost session being got back, or a host that stopped answering.
#include <string>

#include "app/state/geometry.h"
#include "app/state/scale.h"

#include "core/engine/events.h"

namespace brindle::app {

enum class LinkTrouble {
    none,
    reconnecting,  // the session was lost; the engine dials the host again
    waiting,       // the session runs but nothing has arrived from the host for a while
};

struct SessionLink {
    LinkTrouble trouble = LinkTrouble::none;
    std::string peerName;  // the host the trouble is about
    friend bool operator==(const SessionLink&, const SessionLink&) = default;
};

// The link after `event`.
SessionLink applyClientEvent(const SessionLink& link, const engine::ClientEvent& event);

// The controller's line after `event`, with `before` the link before it: a reconnection the user
// cancelled still says that the connection was lost, not merely "Disconnected".
std::string clientLine(const SessionLink& before, const engine::ClientEvent& event);

// The overlay's text: "Connection lost — reconnecting…", "Waiting for NAME…", or empty.
std::string troubleText(const SessionLink& link);

// Where the overlay over a view of w × h draws its text and its Cancel button.
struct LinkOverlayLayout {
    Rect text;
    Rect cancel;
};
LinkOverlayLayout layoutLinkOverlay(int w, int h, Scale s);

}  // namespace brindle::app
