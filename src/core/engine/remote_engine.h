#pragma once
// The one object through which the front ends drive all networking: the LAN listener and the
// host side of sessions, the controller side, and the one-time pairing code. It never touches
// a window; it reports through EngineCallbacks from its own threads.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/config/config_store.h"
#include "core/engine/callbacks.h"
#include "core/engine/host_media.h"
#include "core/engine/pairing.h"
#include "core/engine/remote_canvas.h"
#include "core/engine/task_group.h"
#include "core/input/input_event.h"
#include "core/net/stream.h"
#include "core/net/tls.h"
#include "core/transport/framed_conn.h"

namespace brindle {

using transport::FramedConn;
using transport::WireMessage;

inline constexpr int kInputSpace = 10000;

struct EngineDeps {
    net::Network* network = nullptr;           // must outlive the engine
    std::shared_ptr<HostMedia> media;          // may be empty: no picture, input dropped
};

// Bounds on connections that have not been admitted yet, so strangers cannot tie up the host.
struct HandshakeLimits {
    int total = 64;
    int perAddress = 8;
    std::size_t messageLimit = 64 * 1024;
    Clock::duration tlsTimeout = std::chrono::seconds(15);
    Clock::duration helloTimeout = std::chrono::seconds(20);
};

struct PairCodeInfo {
    std::string display;  // "123-456"
    SystemTime expires;
};

class RemoteEngine {
public:
    static Result<std::unique_ptr<RemoteEngine>> NewRemoteEngine(ConfigStore& store, EngineCallbacks callbacks,
                                                                 EngineDeps deps);
    ~RemoteEngine();
    RemoteEngine(const RemoteEngine&) = delete;
    RemoteEngine& operator=(const RemoteEngine&) = delete;

    // Pairing code.
    Result<PairCodeInfo> GeneratePairCode();
    // The stored code (six digits, no separator) and whether it is valid now.
    std::pair<std::string, bool> currentPairCode() const;

    // Host side.
    Status StartListener(int port);
    void StopListener();
    bool IsListening() const;
    // The port actually bound (differs from the requested one on the loopback fallback); 0 when off.
    int boundPort() const;
    // Runs one whole host connection: TLS handshake, host handshake, session.
    void handleIncoming(std::unique_ptr<net::Stream> connection);

    // Controller side.
    Status Connect(std::string_view address, std::string_view code);
    Status ConnectTrusted(std::string_view id);
    Status SendInput(const InputEvent& event);
    void DisconnectClient();
    // Device ID and bounded name of the host being controlled; both empty when none.
    std::pair<std::string, std::string> ActiveRemote() const;

    // Ends the controller session and listening; later calls do nothing more.
    void Close();

    // Set before listening; the defaults are what peers expect.
    void setHandshakeLimits(HandshakeLimits limits) { limits_ = limits; }

private:
    RemoteEngine(ConfigStore& store, EngineCallbacks callbacks, EngineDeps deps);

    struct Listening {
        std::shared_ptr<net::Listener> listener;
        std::shared_ptr<net::TlsServerContext> tls;
        int requestedPort = 0;
        std::uint64_t generation = 0;
        OneShot stopped;
    };

    void status(std::string_view role, std::string text) const;
    void announceListeningStatus(std::string_view note);
    void pairCodeMaintenance();
    void acceptLoop(std::shared_ptr<Listening> listening);
    struct Admitted {
        std::shared_ptr<FramedConn> conn;
        std::string name;
    };
    std::optional<Admitted> runHostHandshake(std::unique_ptr<net::Stream> tls, const std::string& remoteAddress);
    void hostSession(std::shared_ptr<FramedConn> conn, std::string controllerName);
    // Consumes the code if it is still the current one; a code admits one controller only.
    bool consumePairCode(std::string_view code);
    bool admitPending(const std::string& address, std::uint64_t& id, std::shared_ptr<net::Stream> stream);
    void releasePending(std::uint64_t id);

    void connectWorker(std::string address, std::string code);
    Result<bool> controllerTrustsHost(const WireMessage& challenge, const std::string& presentedFingerprint);
    bool dispatchClientMessage(const WireMessage& message);
    void resetViewerLocked();

    ConfigStore& store_;
    const EngineCallbacks callbacks_;
    EngineDeps deps_;
    HandshakeLimits limits_;

    mutable std::mutex mu_;
    std::shared_ptr<Listening> listening_;
    std::uint64_t listenGeneration_ = 0;
    std::set<std::shared_ptr<FramedConn>> hostSessions_;
    std::shared_ptr<FramedConn> activeClient_;
    std::string clientName_;
    std::string clientID_;
    std::int64_t remoteWidth_ = 0;
    std::int64_t remoteHeight_ = 0;
    // Connections still in their handshakes, by id, with their remote host.
    struct Pending {
        std::string host;
        std::shared_ptr<net::Stream> stream;
    };
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t nextPendingID_ = 0;
    // Controller connections still dialling or in their handshake, closed by Close().
    std::set<std::shared_ptr<net::Stream>> dialling_;

    RemoteCanvas view_;

    mutable std::shared_mutex pairMu_;
    std::string pairCode_;
    SystemTime pairExpires_{};
    PairGuard pairGuard_;

    OneShot closed_;
    TaskGroup tasks_;
};

}  // namespace brindle
