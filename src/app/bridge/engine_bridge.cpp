#include "app/bridge/engine_bridge.h"

#include <QMetaObject>
#include <variant>

namespace brindle::app {
namespace {

template <class... F>
struct Overloads : F... {
    using F::operator()...;
};

}  // namespace

EngineBridge::EngineBridge(AppState& state, QObject* parent) : QObject(parent), state_(state) {}

EngineBridge::~EngineBridge() {
    std::lock_guard lock(postMu_);
    open_ = false;
}

template <class F>
bool EngineBridge::post(F&& call) {
    std::lock_guard lock(postMu_);
    if (!open_) return false;
    // Queued: runs on this object's thread; Qt drops it if the object is gone by then.
    return QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

engine::EngineCallbacks EngineBridge::callbacks() {
    engine::EngineCallbacks cb;
    cb.Event = [this](const engine::EngineEvent& event) { deliver(event); };
    cb.Frame = [this](std::shared_ptr<const stream::RemoteFrame> frame) {
        state_.onFrame(std::move(frame));
        schedulePaint();
    };
    return cb;
}

void EngineBridge::deliver(const engine::EngineEvent& event) {
    // Kept before it is signalled, so a slot reads the state this event left.
    const EventEffect effect = state_.onEvent(event);
    post([this, event, summary = effect.summary] {
        emitEvent(event);
        if (summary) Q_EMIT stateChanged();
    });
    if (effect.picture) schedulePaint();
}

void EngineBridge::schedulePaint() {
    if (paintPending_.exchange(true)) return;
    const bool posted = post([this] {
        // Nobody to paint: the next frame must be able to ask again.
        if (receivers(SIGNAL(paintRequested())) == 0) painted();
        else Q_EMIT paintRequested();
    });
    // A request that did not go out must not block every later one.
    if (!posted) painted();
}

void EngineBridge::emitEvent(const engine::EngineEvent& event) {
    std::visit(Overloads{
                   [this](const engine::HostEvent& e) { Q_EMIT hostEvent(e); },
                   [this](const engine::ClientEvent& e) { Q_EMIT clientEvent(e); },
                   [this](const engine::HandshakeEnded& e) { Q_EMIT handshakeEnded(e); },
                   [this](const engine::PresenceChanged& e) { Q_EMIT presenceChanged(e); },
                   [this](const engine::AdmissionAsked& e) { Q_EMIT admissionAsked(e); },
                   [this](const engine::AdmissionSettled& e) { Q_EMIT admissionSettled(e); },
                   [this](const engine::CursorChanged& e) { Q_EMIT cursorChanged(e); },
                   [this](const engine::SessionStats& e) { Q_EMIT sessionStats(e); },
                   [this](const engine::InputDropped& e) { Q_EMIT inputDropped(e); },
                   [this](const engine::ControlChanged& e) { Q_EMIT controlChanged(e); },
                   [this](const engine::MonitorsReported& e) { Q_EMIT monitorsReported(e); },
                   [this](const engine::PairCodeIssued& e) { Q_EMIT pairCodeIssued(e); },
                   [this](const engine::TrustedChanged& e) { Q_EMIT trustedChanged(e); },
                   [this](const engine::ClientSessionChanged& e) { Q_EMIT clientSessionChanged(e); },
                   [this](const engine::ClipboardReceived& e) { Q_EMIT clipboardReceived(e); },
                   [this](const engine::ClipboardSent& e) { Q_EMIT clipboardSent(e); },
                   [this](const engine::ClipboardRefused& e) { Q_EMIT clipboardRefused(e); },
                   [this](const engine::TransferEvent& e) { Q_EMIT transferEvent(e); },
               },
               event);
}

}  // namespace brindle::app
