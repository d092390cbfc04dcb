#include "app/ui/connector.h"

#include "app/state/address_bar.h"
#include "app/ui/address_book_view.h"
#include "app/ui/main_window.h"
#include "app/ui/session_window.h"
#include "app/ui/settings_window.h"
#include "core/base/text.h"

namespace brindle::app {

Connector::Connector(AppContext& ctx, UiHub& hub) : ctx_(ctx), hub_(hub) {}

void Connector::invalidateBook() {
    if (hub_.book) hub_.book->update();
}

void Connector::invalidateMain() {
    if (hub_.main) hub_.main->update();
}

std::string Connector::activeRemoteID() const { return ctx_.engine ? ctx_.engine->ActiveRemote().first : std::string(); }

std::string Connector::reconnectTarget() const { return ctx_.state.ui().state.reconnectTargetID; }

void Connector::setClientNotice(const std::string& text) {
    ctx_.state.updateUI([&](UIState& s) { s.clientNotice = text; });
    invalidateMain();
}

Connector::Focus Connector::connectFromAddressBar(const std::string& address, const std::string& code) {
    if (!ctx_.engine) return Focus::none;
    const ConnectPlan plan = planConnect(ctx_.store, address, code, ctx_.state.ui().state.pairAgainHostID);
    if (plan.kind == ConnectPlan::needAddress) {
        setClientNotice(enterAddressNotice);
        return Focus::address;
    }
    if (hub_.settings) {
        if (auto saved = hub_.settings->saveRelayFromField(); !saved) {
            setClientNotice(saved.error().message());
            return Focus::none;
        }
    }
    if (plan.kind == ConnectPlan::trusted) {
        connectDeviceByID(plan.deviceID);
        return Focus::none;
    }
    if (plan.kind == ConnectPlan::needCode) {
        setClientNotice(enterCodeNotice);
        return Focus::password;
    }
    disarmAutoReconnect();
    if (plan.kind == ConnectPlan::direct && plan.deviceID == activeRemoteID()) {
        if (hub_.session) hub_.session->openSessionWindow();
        return Focus::none;
    }
    // A trusted host's card follows the attempt, whichever way it was started.
    if (!plan.deviceID.empty()) bookTargetID_ = plan.deviceID;
    Status started = plan.kind == ConnectPlan::pairAgain ? ctx_.engine->PairAgain(plan.address, plan.code)
                                                         : ctx_.engine->Connect(plan.address, plan.code);
    if (!started) setClientNotice(capitalize(started.error().message()));
    invalidateBook();
    return Focus::none;
}

void Connector::connectDeviceByID(const std::string& id) {
    if (!ctx_.engine) return;
    if (!id.empty() && id == activeRemoteID()) {
        if (hub_.session) hub_.session->openSessionWindow();
        return;
    }
    if (ctx_.state.clientConnecting()) {
        // That card already says "Connecting…"; another card takes over from the attempt.
        if (id == bookTargetID_) return;
        ctx_.engine->CancelConnecting();
    }
    disarmAutoReconnect();
    if (hub_.settings) {
        if (auto saved = hub_.settings->saveRelayFromField(); !saved) {
            setClientNotice(saved.error().message());
            return;
        }
    }
    bookTargetID_ = id;
    if (auto started = ctx_.engine->ConnectTrusted(id); !started) setClientNotice(capitalize(started.error().message()));
    invalidateBook();
}

void Connector::armAutoReconnect(const std::string& id) {
    if (id.empty() || !ctx_.store) return;
    // Only a PC stored as a trusted host can be pinned; for others the earlier target stays.
    if (!ctx_.store->FindTrusted(id, config::DeviceRole::host)) return;
    ctx_.state.updateUI([&](UIState& s) { s.reconnectTargetID = id; });
    invalidateBook();
}

void Connector::disarmAutoReconnect() {
    bool wasArmed = false;
    ctx_.state.updateUI([&](UIState& s) {
        // Read inside the same update that clears it, so the repaints below happen only when a
        // target was really dropped.
        wasArmed = !s.reconnectTargetID.empty();
        s.reconnectTargetID.clear();
    });
    if (!wasArmed) return;
    invalidateMain();
    invalidateBook();
}

void Connector::maybeAutoReconnect(SteadyTime now) {
    ReconnectFacts f;
    const UIView ui = ctx_.state.ui();
    f.targetID = ui.state.reconnectTargetID;
    f.haveEngine = ctx_.engine != nullptr;
    f.haveStore = ctx_.store != nullptr;
    // The facts below call the engine and the store, so this exit must come first.
    if (f.targetID.empty() || !f.haveEngine || !f.haveStore) return;
    f.activeID = activeRemoteID();
    f.clientConnecting = ctx_.state.clientConnecting();
    f.targetTrusted = ctx_.store->FindTrusted(f.targetID, config::DeviceRole::host).has_value();
    f.relayConfigured = !trimSpace(ctx_.store->Snapshot().RelayURL).empty();
    f.presenceKnown = ctx_.engine->PresenceKnown();
    f.targetOnline = ctx_.engine->DeviceIsOnline(f.targetID);
    // The qualified name reaches the free function, which the member of the same name would
    // otherwise hide.
    switch (brindle::app::maybeAutoReconnect(f, lastAttempt_, now)) {
        case ReconnectStep::wait:
            return;
        case ReconnectStep::disarm:
            disarmAutoReconnect();
            return;
        case ReconnectStep::attempt:
            break;
    }
    // Only a real attempt moves this time, whether or not it succeeds.
    lastAttempt_ = now;
    bookTargetID_ = f.targetID;
    // Its failure shows in the engine's own status line, not as a notice.
    (void)ctx_.engine->ConnectTrusted(f.targetID);
    invalidateBook();
}

void Connector::disconnectAsync() {
    if (!ctx_.engine) return;
    // The task captures the engine and not this, so it needs nothing from the connector.
    ctx_.tasks.run([engine = ctx_.engine] { engine->DisconnectClient(); });
}

}  // namespace brindle::app
