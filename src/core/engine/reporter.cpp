#include "core/engine/reporter.h"

namespace brindle::engine {

void Reporter::host(const HostEvent& e) const {
    if (cb_.Status) cb_.Status("host", e.text);
    if (cb_.Event) cb_.Event(e);
}

void Reporter::client(const ClientEvent& e) const {
    if (cb_.Status) cb_.Status("client", e.text);
    if (cb_.Event) cb_.Event(e);
}

void Reporter::event(EngineEvent e) const {
    if (cb_.Event) cb_.Event(std::move(e));
}

void Reporter::handshakeEnded(HandshakeEnded e) const {
    if (cb_.Event) cb_.Event(std::move(e));
}

void Reporter::pairCode(const std::string& display, std::chrono::system_clock::time_point expires) const {
    if (cb_.PairCode) cb_.PairCode(display, expires);
}

void Reporter::trustedChanged() const {
    if (cb_.TrustedChanged) cb_.TrustedChanged();
}

void Reporter::frame(std::shared_ptr<const stream::RemoteFrame> frame) const {
    if (cb_.Frame) cb_.Frame(std::move(frame));
}

void Reporter::clientConnection(bool connected, const std::string& name) const {
    if (cb_.ClientConnection) cb_.ClientConnection(connected, name);
}

void Reporter::presence(std::set<std::string> online) const {
    if (cb_.Event) cb_.Event(PresenceChanged{std::move(online)});
}

void Reporter::lanReachable(std::set<std::string> reachable) const {
    if (cb_.Event) cb_.Event(PresenceChanged{std::move(reachable), true});
}

void Reporter::admission(const AdmissionAsked& e) const {
    if (cb_.Event) cb_.Event(e);
}

void Reporter::admission(const AdmissionSettled& e) const {
    if (cb_.Event) cb_.Event(e);
}

void Reporter::stats(const SessionStats& e) const {
    if (cb_.Event) cb_.Event(e);
}

void Reporter::cursor(const CursorChanged& e) const {
    if (cb_.Event) cb_.Event(e);
}

void Reporter::monitors(MonitorsReported e) const {
    if (cb_.Event) cb_.Event(e);
}

}  // namespace brindle::engine
