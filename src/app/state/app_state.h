#pragma once
// The portable summary of what the engine told: status texts, the pairing code and the latest
// remote picture. Engine threads change it under its locks as each event comes; the UI thread
// reads it back when the bridge's signal of that event arrives. Never needs a window toolkit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/state/clipboard_share.h"
#include "app/state/host_control.h"
#include "app/state/remote_cursor.h"
#include "app/state/monitor_picker.h"
#include "app/state/session_link.h"
#include "app/state/summaries.h"
#include "core/engine/callbacks.h"
#include "core/stream/remote_frame.h"

namespace brindle::app {

struct UIState {
    HostView host;  // the host's lines, kept apart by what they were about
    HostControl control;  // the banner: who controls this PC, who waits to be let in
    std::string pairCodeText = "------";
    std::string clientStatus;
    std::optional<engine::ClientEventKind> clientKind;  // of the last client line
    engine::ClientFailure clientFailure = engine::ClientFailure::none;  // of a failed attempt
    ErrorCode clientCause = ErrorCode::generic;
    std::string clientTarget;  // what the last attempt was for
    // When the running attempt started; empty while none runs.
    std::optional<std::chrono::steady_clock::time_point> connectingSince;
    std::string activePeerName;
    std::string clientNotice;
    std::string reconnectTargetID;  // armed automatic reconnection; empty when disarmed
    // A trusted host that refused this PC as not trusted (it forgot this PC): the address bar
    // asks for its one-time password to pair again. Empty when none.
    std::string pairAgainHostID;
    std::uint64_t pairAgainSeq = 0;  // counts such refusals, so the address bar follows each
    SessionLink link;  // what the session window shows over the picture
    // False while the active session's host lets this PC view only; true again with each
    // new session until its host says otherwise.
    bool hostLetsControl = true;
    MonitorPicker monitors;  // the host's monitors and the choice; empty outside a session
    ClipboardShare clipboard;  // v2 "clipboard" of the controller's session
};

// What the controller's line says, for clientSummary.
ClientView clientView(const UIState& state);

// Where the remote picture is drawn inside the view, in view pixels.
struct ImageRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const ImageRect&, const ImageRect&) = default;
};

// The UI fields together with the connecting flag, read under one lock so they agree.
struct UIView {
    UIState state;
    bool clientConnecting = false;
};

struct FrameView {
    std::shared_ptr<const stream::RemoteFrame> latestFrame;
    ImageRect viewImageRect;
    RemoteCursor cursor;  // the host's pointer; no shape until the host told one
};

// What an event changed in AppState, so the front end knows whom to tell.
struct EventEffect {
    bool summary = false;  // the UI fields (texts, flags, banner, monitors, pairing code)
    bool picture = false;  // what the remote view shows: it must paint
};

class AppState {
public:
    // nameOf gives a trusted host's name as shown for notices, empty when it is not a trusted host.
    explicit AppState(std::function<std::string(const std::string& id)> nameOf = {});
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    UIView ui() const;
    void updateUI(const std::function<void(UIState&)>& change);
    bool clientConnecting() const { return clientConnecting_.load(); }

    FrameView frame() const;
    void setViewImageRect(ImageRect rect);
    std::uint64_t frameSeq() const { return frameSeq_.load(); }

    // What the engine callbacks feed in, on the engine's threads. Every line is taken from
    // its event, so the text and what it means (and the connecting flag) always change
    // together.
    EventEffect onEvent(const engine::EngineEvent& event);
    void onFrame(std::shared_ptr<const stream::RemoteFrame> frame);

private:
    void onHostEvent(const engine::HostEvent& event);
    void onClientEvent(const engine::ClientEvent& event);
    EventEffect onClientSession(const engine::ClientSessionChanged& event);

    // Lock order: never hold uiMu_ and frameMu_ together.
    mutable std::shared_mutex uiMu_;
    UIState ui_;
    std::atomic<std::uint32_t> clientConnecting_{0};

    mutable std::shared_mutex frameMu_;
    FrameView frame_;
    std::atomic<std::uint64_t> frameSeq_{0};

    std::function<std::string(const std::string&)> nameOf_;
};

}  // namespace brindle::app
