#include "app/state/summaries.h"

#include "app/state/client_text.h"

namespace brindle::app {

using engine::HostEventKind;
using engine::RelayHosting;

void applyHostEvent(HostView& v, const engine::HostEvent& e) {
    v.lastText = e.text;
    v.listening = e.listening;
    v.localOnly = e.listening && e.localOnly;
    v.sessions = e.sessions;
    v.relay = e.relay;
    v.authenticating = e.kind == HostEventKind::relay && e.relay == RelayHosting::incoming;
    switch (e.kind) {
        case HostEventKind::listening:
            v.listenerFailure.clear();
            if (e.relay == RelayHosting::ready) v.relayText = e.text;
            break;
        case HostEventKind::stopped:
            v.listenerFailure.clear();
            v.captureFailure.clear();
            v.relayText.clear();
            break;
        case HostEventKind::sessionStarted:
            v.sessionPeer = e.peerName;
            v.sessionText = e.text;
            v.captureFailure.clear();
            break;
        case HostEventKind::sessionEnded:
            v.captureFailure.clear();
            break;
        case HostEventKind::listenerFailed:
            v.listenerFailure = e.text;
            v.relayText.clear();
            break;
        case HostEventKind::captureFailed:
            v.captureFailure = e.text;
            break;
        case HostEventKind::relay:
            v.relayText = e.text;
            break;
    }
    if (v.sessions == 0) {
        v.sessionPeer.clear();
        v.sessionText.clear();
        v.captureFailure.clear();
    }
}

std::string hostStatusLine(const HostView& v) {
    if (v.sessions > 0) return v.captureFailure.empty() ? v.sessionText : v.captureFailure;
    return v.lastText;
}

Summary hostSummary(const HostView& v) {
    if (v.sessions > 0) return {"In use by " + v.sessionPeer, colorAccent};
    if (v.authenticating) return {"Trusted device is connecting…", colorAccent};
    // Failures rank above "listening": a broken relay setting must not read as ready.
    if (!v.listenerFailure.empty()) return {v.listenerFailure, colorDanger};
    if (v.listening && v.relay == RelayHosting::invalid) return {v.relayText, colorDanger};
    if (v.listening && (v.relay == RelayHosting::connecting || v.relay == RelayHosting::reconnecting))
        return {"Connecting to the network…", colorTextSecondary};
    // Through a working relay others still reach it; otherwise only this computer can. Short
    // for the narrowest sidebar; the engine's line (the tray tip) names the ports.
    if (v.listening && v.localOnly && v.relay != RelayHosting::ready)
        return {"Ready only on this computer", colorTextSecondary};
    if (v.listening) return {"Ready — trusted PCs can connect", colorOnline};
    return {"Not accepting connections", colorOffline};
}

Summary clientSummary(const ClientView& v, const std::string& reconnectName, const std::string& addressHint) {
    using engine::ClientEventKind;
    if (!v.notice.empty()) return {v.notice, colorDanger};
    if (!v.activePeerName.empty()) return {"● In session with " + v.activePeerName, colorOnline};
    if (v.kind == ClientEventKind::connecting)
        return {v.elapsed ? withElapsed(v.status, *v.elapsed) : v.status, colorAccent};
    const bool idle = !v.kind || *v.kind == ClientEventKind::disconnected;
    if (!reconnectName.empty() && idle)
        return {"Reconnecting to " + reconnectName + " automatically as soon as it is online…", colorTextSecondary};
    if (v.kind == ClientEventKind::failed) {
        // The user ended it: nothing went wrong.
        if (v.failure == engine::ClientFailure::cancelled) return {v.status, colorTextSecondary};
        return {failureWording({v.failure, v.cause, v.target, v.status}), colorDanger};
    }
    if (!v.status.empty() && !idle) return {v.status, colorTextSecondary};
    return {addressHint, colorTextSecondary};
}

std::string clientDetail(const ClientView& v, const std::string& reconnectName, const std::string& addressHint) {
    const Summary shown = clientSummary(v, reconnectName, addressHint);
    if (v.kind != engine::ClientEventKind::failed || shown.text == v.status) return {};
    return v.status;
}

}  // namespace brindle::app
