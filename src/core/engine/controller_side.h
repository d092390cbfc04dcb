#pragma once
// This PC as controller: connecting to a host directly or through the relay, the one active
// controller session with the picture of the remote screen, sending input, and ending it.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/config/config_store.h"
#include "core/engine/controller_handshake.h"
#include "core/engine/events.h"
#include "core/engine/protocol_offer.h"
#include "core/engine/reconnect.h"
#include "core/engine/relay/relay_dial.h"
#include "core/engine/reporter.h"
#include "core/engine/route_choice.h"
#include "core/engine/session_clipboard.h"
#include "core/engine/session_files.h"
#include "core/engine/session_stats.h"
#include "core/net/stream.h"
#include "core/net/tls.h"
#include "core/protocol/input_event.h"
#include "core/transport/framed_conn.h"
#include "core/viewer/cursor_cache.h"
#include "core/viewer/remote_canvas.h"

namespace brindle::engine {

// One attempt from Connect until it ends, through every route step: what it is for now, and
// its cancel. `ended` (under the controller's lock) is claimed once, by whichever comes first
// of a failure, the session starting and a cancel, so an attempt ends with exactly one line.
// `route` and `target` follow the step being tried, also under the lock. A lost session is got
// back by the same attempt: each try to get it back may end once again, and the cancel ends them
// all.
struct AttemptState {
    Route route = Route::lan;
    std::string target;
    OneShot cancel;
    bool ended = false;
    // Touched only by the attempt's worker: 0 for the try someone asked for, n for the n-th try
    // to get a lost session back; and whether what ended the last try promises another.
    int reconnection = 0;
    bool again = false;
};

// How one attempt runs once its stream is there.
struct AttemptPlan {
    std::shared_ptr<AttemptState> attempt;
    std::string address;  // stored as the host's last address
    std::string code;     // the pairing code as typed
    Route route = Route::lan;
    std::string target;   // the address or device ID the attempt was started for
    Clock::time_point tlsDeadline;
    // LAN: check the certificate pinned for `address` inside the TLS handshake.
    bool pinCertificate = true;
    // The device the relay must have joined this PC with; on the LAN, set when the relay
    // follows, so that another PC at the host's old address sends the attempt on to the relay.
    std::string expectedHostID;
    // Prove the code even to a host this PC trusts: it no longer trusts this PC.
    bool pairAgain = false;
    // A relay step follows: failing before the host proved who it is reports nothing, and the
    // caller goes on with the relay.
    bool fallBack = false;
};

class ControllerSide {
public:
    ControllerSide(config::ConfigStore& store, const Reporter& reporter, TaskGroup& tasks, net::Network& network,
                   OneShot& closed, RelayClientOptions relayOptions, ProtocolOffer protocol,
                   ReconnectOptions reconnect = {});
    // Sessions with "files" on carry transfers through `files` (set before connecting).
    void setFiles(FileTransfers* files) { files_ = files; }

    [[nodiscard]] Status connect(std::string_view address, std::string_view code);
    [[nodiscard]] Status connectTrusted(std::string_view id);
    [[nodiscard]] Status pairAgain(std::string_view address, std::string_view code);
    [[nodiscard]] Status sendInput(const protocol::InputEvent& event);
    // Whether the active session turned `feature` on; false without one.
    [[nodiscard]] bool sessionHas(protocol::Feature feature);
    // Asks the host to show one of the monitors it reported (by id) or "all".
    [[nodiscard]] Status chooseMonitor(std::string_view id);
    // v2 "clipboard": this PC's clipboard changed; true when it goes to the active session's host.
    [[nodiscard]] Result<bool> offerClipboard(clipboard::Item item);
    // Whether sessions share the clipboard; applies to the running one at once.
    void setClipboardSharing(bool on);
    void disconnectClient();
    // Whether the active session's host lets this PC control it (true when it said nothing).
    bool hostLetsControl() const;
    // Device ID and bounded name of the host being controlled; both empty when none.
    std::pair<std::string, std::string> activeRemote() const;
    // The active session's latest SessionStats sample; nothing when no session runs.
    std::optional<SessionStats> sessionStats() const;
    // Ends attempts still dialling or in their handshake; used once the engine closes.
    void closeAttempts();
    // The user gave up: every attempt still dialling or in its handshake is abandoned at
    // once (its socket closed) and reported as "Connection cancelled". False when none was
    // running.
    bool cancelAttempts();

private:
    // Keeps an attempt registered, so that a cancel or Close() may end it at any step.
    class Attempt;
    // Registers a new attempt; nothing once the engine closed.
    std::shared_ptr<AttemptState> beginAttempt(Route route, const std::string& target);
    // Claims the attempt's end; false when it already ended (cancelled, say).
    bool claimEnd(AttemptState& attempt);
    [[nodiscard]] Status connectWith(std::string_view address, std::string_view code, bool pairAgain);
    [[nodiscard]] Status connectTrustedWith(std::string_view id, std::string_view code, bool pairAgain);
    // The route steps of a trusted host in order, each begun with its "Connecting" line.
    void connectSteps(std::shared_ptr<AttemptState> attempt, std::vector<RouteStep> steps, std::string hostID,
                      std::string code, bool pairAgain);
    // "Connecting directly to …" or "Connecting over the Internet to …"; the attempt now tries `step`.
    void reportConnecting(AttemptState& attempt, const RouteStep& step);
    // A direct attempt; false when it fell short and plan.fallBack let it pass in silence.
    bool connectDirect(AttemptPlan plan, Clock::time_point dialDeadline);
    void connectInternetWorker(std::shared_ptr<AttemptState> attempt, std::string targetID, std::string code,
                               bool pairAgain);
    // TLS over a stream someone else dialled (a TCP socket, a relay tunnel), the handshake,
    // then the session until it ends. False as connectDirect.
    bool runDialled(std::shared_ptr<net::Stream> raw, const AttemptPlan& plan);
    bool runSession(std::unique_ptr<net::TlsStream> tls, const AttemptPlan& plan);
    // After the attempt's first try: `once` again after growing pauses for as long as what
    // ended the last try promises another (attempt.again) and nobody cancels.
    void reconnectWhileLost(const std::shared_ptr<AttemptState>& attempt, const std::function<void()>& once);
    void onStalled(const std::shared_ptr<transport::FramedConn>& conn, bool quiet, const AttemptPlan& plan);
    // A shape payload or "cursor" message of a session with "cursor" on; what breaks the
    // cache's rules is dropped.
    void onCursorMessage(const std::shared_ptr<transport::FramedConn>& conn, viewer::CursorCache& cursors,
                         const protocol::WireMessage& message);
    bool dispatchClientMessage(const std::shared_ptr<transport::FramedConn>& conn, SessionMeter& meter,
                               const protocol::WireMessage& message);
    // Once a second: a SessionStats sample of `conn`, unless it is no longer the active session.
    void reportStats(const std::shared_ptr<transport::FramedConn>& conn, SessionMeter& meter);
    void onControlMessage(const std::shared_ptr<transport::FramedConn>& conn, bool mayControl);
    // Runs `change` under the lock while `conn` is the active session; then its host's ID and name.
    std::optional<std::pair<std::string, std::string>> changeIfActive(
        const std::shared_ptr<transport::FramedConn>& conn, const std::function<void()>& change);
    void resetViewerLocked();
    // Before a session's end is told: lets a picture being reported finish, so no picture of a
    // session arrives after its end.
    void waitForPictureReport();
    // The attempt's one failure line, unless it already ended or the engine closed.
    // `hostID`: the host that refused or failed, once its identity held together.
    // A failed try to get a lost session back says whether another follows (attempt.again).
    void reportFailure(AttemptState& attempt, ClientFailure kind, std::string text, const std::string& hostID = {},
                       ErrorCode cause = ErrorCode::generic);
    void reportFailure(AttemptState& attempt, HandshakeFailure failure);
    // Marks `attempt` as the reconnection under way, which DisconnectClient and Connect end.
    void markReconnecting(const std::shared_ptr<AttemptState>& attempt);
    void cancelReconnection();

    config::ConfigStore& store_;
    const Reporter& reporter_;
    TaskGroup& tasks_;
    net::Network& network_;
    OneShot& closed_;
    const RelayClientOptions relayOptions_;
    const ProtocolOffer protocol_;
    const ReconnectOptions reconnect_;

    mutable std::mutex mu_;
    std::shared_ptr<transport::FramedConn> activeClient_;
    std::string clientName_;
    std::string clientID_;
    std::int64_t remoteWidth_ = 0;
    std::int64_t remoteHeight_ = 0;
    std::set<std::shared_ptr<AttemptState>> attempts_;  // running, until their worker ends
    std::shared_ptr<AttemptState> reconnecting_;  // the attempt getting a lost session back
    bool stalled_ = false;  // the active host went quiet; input is dropped meanwhile
    std::shared_ptr<SessionMeter> meter_;  // the active session's counts
    bool hostLetsControl_ = true;  // false once the active host said this PC may only view
    bool monitors_ = false;  // the active session has "monitors" on
    std::shared_ptr<SessionClipboard> clipboard_;  // the active session's, with "clipboard" on
    bool clipboardSharing_ = true;  // under mu_

    viewer::RemoteCanvas view_;
    // Held while a picture is decoded and reported; the thread holding it, so that a callback
    // that ends the session from inside a picture report does not wait for itself.
    std::mutex pictureMu_;
    std::atomic<std::thread::id> picturingThread_{};
    FileTransfers* files_ = nullptr;
};

}  // namespace brindle::engine
