#pragma once
// The one channel from the engine to the windows. The engine's callbacks run on its threads:
// each event is first kept in AppState (the summary the windows read), then handed to the UI
// thread as the typed signal of its kind, in the order the engine told them. Frames are kept
// in AppState too and become paint requests, coalesced: at most one is outstanding however
// fast frames come.
#include <QMetaType>
#include <QObject>
#include <atomic>
#include <mutex>

#include "app/state/app_state.h"
#include "core/engine/callbacks.h"

namespace brindle::app {

class EngineBridge : public QObject {
    Q_OBJECT
public:
    // Lives on the UI thread; `state` must outlive it.
    explicit EngineBridge(AppState& state, QObject* parent = nullptr);
    // Closes the channel first, so no engine thread posts to a half-destroyed bridge.
    ~EngineBridge() override;

    // The engine's callbacks, bound to this bridge; usable from any thread. The bridge must
    // outlive every engine that holds them.
    engine::EngineCallbacks callbacks();
    // What the callbacks do with an event (any thread): keep it in the state, then signal it.
    void deliver(const engine::EngineEvent& event);

    // Any thread: asks for a paint of the remote view, unless one is outstanding.
    void schedulePaint();
    // The view's thread, after each paint (or when it skipped one): the next frame may ask again.
    void painted() { paintPending_.store(false); }
    bool paintPending() const { return paintPending_.load(); }

Q_SIGNALS:
    void hostEvent(const brindle::engine::HostEvent& event);
    void clientEvent(const brindle::engine::ClientEvent& event);
    void handshakeEnded(const brindle::engine::HandshakeEnded& event);
    void presenceChanged(const brindle::engine::PresenceChanged& event);
    void admissionAsked(const brindle::engine::AdmissionAsked& event);
    void admissionSettled(const brindle::engine::AdmissionSettled& event);
    void cursorChanged(const brindle::engine::CursorChanged& event);
    void sessionStats(const brindle::engine::SessionStats& event);
    void inputDropped(const brindle::engine::InputDropped& event);
    void controlChanged(const brindle::engine::ControlChanged& event);
    void monitorsReported(const brindle::engine::MonitorsReported& event);
    void pairCodeIssued(const brindle::engine::PairCodeIssued& event);
    void trustedChanged(const brindle::engine::TrustedChanged& event);
    void clientSessionChanged(const brindle::engine::ClientSessionChanged& event);
    void clipboardReceived(const brindle::engine::ClipboardReceived& event);
    void clipboardSent(const brindle::engine::ClipboardSent& event);
    void clipboardRefused(const brindle::engine::ClipboardRefused& event);
    void transferEvent(const brindle::engine::TransferEvent& event);
    // Right after the signal of an event that changed the state's summary (EventEffect).
    void stateChanged();
    // The remote view should paint the latest picture now.
    void paintRequested();

private:
    void emitEvent(const engine::EngineEvent& event);
    // Queues `call` to this object's thread unless the bridge is closing; false when dropped.
    template <class F>
    bool post(F&& call);

    AppState& state_;
    std::atomic<bool> paintPending_{false};
    std::mutex postMu_;  // held while posting, so the destructor waits for a post in flight
    bool open_ = true;
};

}  // namespace brindle::app

Q_DECLARE_METATYPE(brindle::engine::HostEvent)
Q_DECLARE_METATYPE(brindle::engine::ClientEvent)
Q_DECLARE_METATYPE(brindle::engine::HandshakeEnded)
Q_DECLARE_METATYPE(brindle::engine::PresenceChanged)
Q_DECLARE_METATYPE(brindle::engine::AdmissionAsked)
Q_DECLARE_METATYPE(brindle::engine::AdmissionSettled)
Q_DECLARE_METATYPE(brindle::engine::CursorChanged)
Q_DECLARE_METATYPE(brindle::engine::SessionStats)
Q_DECLARE_METATYPE(brindle::engine::InputDropped)
Q_DECLARE_METATYPE(brindle::engine::ControlChanged)
Q_DECLARE_METATYPE(brindle::engine::MonitorsReported)
Q_DECLARE_METATYPE(brindle::engine::PairCodeIssued)
Q_DECLARE_METATYPE(brindle::engine::TrustedChanged)
Q_DECLARE_METATYPE(brindle::engine::ClientSessionChanged)
Q_DECLARE_METATYPE(brindle::engine::ClipboardReceived)
Q_DECLARE_METATYPE(brindle::engine::ClipboardSent)
Q_DECLARE_METATYPE(brindle::engine::ClipboardRefused)
Q_DECLARE_METATYPE(brindle::engine::TransferEvent)
