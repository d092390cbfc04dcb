#pragma once
// This PC as controller: connecting to a host directly or through the relay, the one active
// controller session with the picture of the remote screen, sending input, and ending it.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/config/config_store.h"
#include "core/engine/events.h"
#include "core/engine/protocol_offer.h"
#include "core/engine/reconnect.h"
#include "core/engine/relay/relay_dial.h"
#include "core/engine/reporter.h"
#include "core/net/stream.h"
#include "core/net/tls.h"
#include "core/protocol/input_event.h"
#include "core/transport/framed_conn.h"
#include "core/viewer/remote_canvas.h"

namespace brindle::engine {

// How one attempt runs once its stream is there.
struct AttemptPlan {
    std::string address;  // stored as the host's last address
    std::string code;     // the pairing code as typed
    Route route = Route::lan;
    std::string target;   // the address or device ID the attempt was started for
    Clock::time_point tlsDeadline;
    // LAN: check the certificate pinned for `address` inside the TLS handshake.
    bool pinCertificate = true;
    // Relay: the device the relay must have joined this PC with; empty on the LAN.
    std::string expectedHostID;
    // Ends the attempt, and the reconnections after it, at any step.
    std::shared_ptr<OneShot> cancel;
    // 0 for the attempt someone asked for; n for the n-th attempt to get a lost session back.
    int attempt = 0;
    std::string hostName;  // of the lost session, for the reconnection's lines
};

class ControllerSide {
public:
    ControllerSide(config::ConfigStore& store, const Reporter& reporter, TaskGroup& tasks, net::Network& network,
                   OneShot& closed, RelayClientOptions relayOptions, ProtocolOffer protocol,
                   ReconnectOptions reconnect = {});

    [[nodiscard]] Status connect(std::string_view address, std::string_view code);
    [[nodiscard]] Status connectTrusted(std::string_view id);
    [[nodiscard]] Status sendInput(const protocol::InputEvent& event);
    void disconnectClient();
    // Device ID and bounded name of the host being controlled; both empty when none.
    std::pair<std::string, std::string> activeRemote() const;
    // Ends attempts still dialling or in their handshake; used once the engine closes.
    void closeAttempts();

private:
    // One attempt that Close() may end at any step.
    class Attempt;
    void connectWorker(std::string address, std::string code);
    void connectInternetWorker(std::string targetID, std::string code);
    // Each returns true when what it told promises another attempt (a lost session, or a
    // reconnection attempt that failed in a way worth trying again).
    bool dialDirect(AttemptPlan& plan);
    bool dialRelay(AttemptPlan& plan, const std::string& relayAddress);
    // TLS over a stream someone else dialled (a TCP socket, a relay tunnel), the handshake,
    // then the session until it ends.
    bool runDialled(std::shared_ptr<net::Stream> raw, AttemptPlan& plan);
    bool runSession(std::unique_ptr<net::TlsStream> tls, AttemptPlan& plan);
    // Runs `once`, then again after growing pauses for as long as it says so and nobody
    // cancels the plan.
    void runWithReconnects(AttemptPlan& plan, const std::function<bool(AttemptPlan&)>& once);
    void onStalled(const std::shared_ptr<transport::FramedConn>& conn, bool quiet, const AttemptPlan& plan);
    bool dispatchClientMessage(const std::shared_ptr<transport::FramedConn>& conn,
                               const protocol::WireMessage& message);
    void resetViewerLocked();
    // Before a session's end is told: lets a picture being reported finish, so no picture of a
    // session arrives after its end.
    void waitForPictureReport();
    // `hostID`: the host that refused or failed, once its identity held together.
    void reportFailure(ClientFailure kind, std::string text, Route route, const std::string& target,
                       const std::string& hostID = {});
    // The same for an attempt of `plan`; true when another attempt follows.
    bool failAttempt(const AttemptPlan& plan, ClientFailure kind, std::string text, const std::string& hostID = {});
    // Marks `plan` as the reconnection under way, which DisconnectClient and Connect end.
    void markReconnecting(const AttemptPlan& plan);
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
    std::set<std::shared_ptr<OneShot>> attempts_;  // each attempt's cancel
    std::shared_ptr<OneShot> reconnecting_;  // the cancel of the reconnection under way
    bool stalled_ = false;  // the active host went quiet; input is dropped meanwhile

    viewer::RemoteCanvas view_;
    // Held while a picture is decoded and reported; the thread holding it, so that a callback
    // that ends the session from inside a picture report does not wait for itself.
    std::mutex pictureMu_;
    std::atomic<std::thread::id> picturingThread_{};
};

}  // namespace brindle::engine
