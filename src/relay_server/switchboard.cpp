/*
 * Sends a newly upgraded peer either into a tunnel or into the rendezvous to wait. While it waits,
 * a Waiting listener watches it. A join, a replacement, the deadline and a disconnect may compete
 * for the same peer; whichever takes it out of the rendezvous also logs what happened, and the
 * others find it gone and do nothing.
 */
#include "relay_server/switchboard.h"

#include <boost/asio/post.hpp>

#include "relay_server/tunnel.h"

namespace brindle::relay {

namespace {

std::string describe(const PeerInfo& p) {
    std::string text(roleName(p.role));
    text += " " + p.deviceID;
    if (p.role == Role::controller) text += " -> " + p.target;
    return text + " " + p.address;
}

// Listens to one waiting peer until it is joined (then the tunnel listens) or ends.
class Waiting final : public PeerListener {
public:
    explicit Waiting(std::shared_ptr<RelayState> state) : state_(std::move(state)) {}

    // Does not resume reading. The flag is set before the close so that onEnd can name the real
    // cause; the close itself would be reported as "closed by the relay".
    void onData(Peer& from, ByteView) override {
        spoke_ = true;
        from.close(CloseCode::policy, "data before the tunnel was ready");
    }

    void onEnd(Peer& from, std::string_view reason) override {
        const bool left = from.info().role == Role::host ? state_->rendezvous.hostLeaves(from)
                                                          : state_->rendezvous.controllerLeaves(from);
        // Not there any more: joined, replaced or given up, and logged by whoever did that.
        if (!left) return;
        // A relay shutdown outranks early data, and early data outranks the reason the peer
        // reports.
        std::string why = state_->stopping ? "relay stopping"
                          : spoke_         ? "sent data before the tunnel was ready"
                                           : std::string(roleName(from.info().role)) + " " + std::string(reason);
        state_->log.write("relay: close " + describe(from.info()) + ": " + why);
    }

private:
    const std::shared_ptr<RelayState> state_;
    bool spoke_ = false;
};

}  // namespace

void hostArrived(const std::shared_ptr<RelayState>& state, const std::shared_ptr<Peer>& host) {
    host->listen(std::make_shared<Waiting>(state), kWaitingChunk);
    // The pending read is how a host that disappears is noticed; Beast also handles ping and close
    // frames during reads.
    host->resume();
    auto arrival = state->rendezvous.hostArrives(host);
    state->log.write("relay: register " + host->info().deviceID);
    if (auto old = arrival.replaced) {
        state->log.write("relay: close " + describe(old->info()) + ": replaced by a newer registration");
        // The older host runs on another strand, so its close is posted there.
        boost::asio::post(old->executor(), [old] { old->close(CloseCode::normal, "replaced by a newer registration"); });
    }
    if (arrival.controller) Tunnel::join(state, std::move(arrival.controller), host);
}

void controllerArrived(const std::shared_ptr<RelayState>& state, const std::shared_ptr<Peer>& controller) {
    controller->listen(std::make_shared<Waiting>(state), kWaitingChunk);
    controller->resume();
    if (auto host = state->rendezvous.controllerArrives(controller)) return Tunnel::join(state, controller, host);
    const auto wait = state->options.limits.joinWait;
    Peer* self = controller.get();  // the deadline's handler keeps the peer alive
    controller->setDeadline(wait, [state, self, wait] {
        // If a host took the controller just before the deadline, this returns false and the new
        // tunnel is left alone.
        if (!state->rendezvous.controllerLeaves(*self)) return;
        const auto ms = wait.count();
        // Whole seconds are shortened: 30000 gives "30 s", 1500 gives "1500 ms".
        const std::string waited = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        state->log.write("relay: close " + describe(self->info()) + ": target not registered within " + waited);
        self->close(CloseCode::tryAgainLater, "target is not registered at this relay");
    });
}

}  // namespace brindle::relay
