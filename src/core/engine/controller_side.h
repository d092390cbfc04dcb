#pragma once
// This PC as controller: connecting to a host, the one active controller session with the
// picture of the remote screen, sending input, and ending the session.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/config/config_store.h"
#include "core/engine/events.h"
#include "core/engine/reporter.h"
#include "core/net/stream.h"
#include "core/net/tls.h"
#include "core/protocol/input_event.h"
#include "core/transport/framed_conn.h"
#include "core/viewer/remote_canvas.h"

namespace brindle::engine {

class ControllerSide {
public:
    ControllerSide(config::ConfigStore& store, const Reporter& reporter, TaskGroup& tasks, net::Network& network,
                   OneShot& closed);

    [[nodiscard]] Status connect(std::string_view address, std::string_view code);
    [[nodiscard]] Status connectTrusted(std::string_view id);
    [[nodiscard]] Status sendInput(const protocol::InputEvent& event);
    void disconnectClient();
    // Device ID and bounded name of the host being controlled; both empty when none.
    std::pair<std::string, std::string> activeRemote() const;
    // Ends attempts still dialling or in their handshake; used once the engine closes.
    void closeAttempts();

    // Runs a whole attempt over a stream someone else dialled (a TCP socket, a relay tunnel):
    // TLS with the certificate pin of the host last reached at `address`, the handshake, then
    // the session until it ends. `address` is stored as the host's last address; `route` and
    // `target` describe the attempt in its status events. Close() ends it at any step.
    void runDialled(std::shared_ptr<net::Stream> raw, const std::string& address, const std::string& code,
                    Route route, const std::string& target, Clock::time_point tlsDeadline);

private:
    void connectWorker(std::string address, std::string code);
    void runSession(std::unique_ptr<net::TlsStream> tls, const std::string& address, const std::string& code,
                    Route route, const std::string& target);
    bool dispatchClientMessage(const protocol::WireMessage& message);
    void resetViewerLocked();
    void reportFailure(ClientFailure kind, std::string text, Route route, const std::string& target);

    // An attempt that Close() may end while it dials or shakes hands.
    class Attempt;

    config::ConfigStore& store_;
    const Reporter& reporter_;
    TaskGroup& tasks_;
    net::Network& network_;
    OneShot& closed_;

    mutable std::mutex mu_;
    std::shared_ptr<transport::FramedConn> activeClient_;
    std::string clientName_;
    std::string clientID_;
    std::int64_t remoteWidth_ = 0;
    std::int64_t remoteHeight_ = 0;
    std::set<std::shared_ptr<net::Stream>> attempts_;

    viewer::RemoteCanvas view_;
};

}  // namespace brindle::engine
