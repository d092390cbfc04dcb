#include "app/state/session_link.h"

namespace brindle::app {

using engine::ClientEventKind;

SessionLink applyClientEvent(const SessionLink& link, const engine::ClientEvent& event) {
    switch (event.kind) {
        case ClientEventKind::stalled: return {LinkTrouble::waiting, event.peerName};
        case ClientEventKind::connected:
        case ClientEventKind::resumed: return {};
        case ClientEventKind::disconnected:
            if (event.reconnecting) return {LinkTrouble::reconnecting, event.peerName};
            return {};
        case ClientEventKind::connecting:
        case ClientEventKind::failed:
            // The attempts of a reconnection keep it; any other attempt is the user's own.
            return event.reconnecting ? link : SessionLink{};
    }
    return {};
}

std::string clientLine(const SessionLink& before, const engine::ClientEvent& event) {
    if (before.trouble == LinkTrouble::reconnecting && event.kind == ClientEventKind::disconnected &&
        event.end == engine::SessionEnd::requested)
        return "Connection lost";
    return event.text;
}

std::string troubleText(const SessionLink& link) {
    switch (link.trouble) {
        case LinkTrouble::none: return {};
        case LinkTrouble::reconnecting: return "Connection lost — reconnecting…";
        case LinkTrouble::waiting: return "Waiting for " + (link.peerName.empty() ? "the remote PC" : link.peerName) + "…";
    }
    return {};
}

LinkOverlayLayout layoutLinkOverlay(int w, int h, Scale s) {
    const int middle = h / 2;
    const int buttonWidth = s(108), buttonHeight = s(28);
    const int buttonLeft = (w - buttonWidth) / 2;
    return {makeRect(0, middle - s(34), w, middle - s(4)),
            makeRect(buttonLeft, middle + s(10), buttonLeft + buttonWidth, middle + s(10) + buttonHeight)};
}

}  // namespace brindle::app
