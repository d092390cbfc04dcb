#pragma once
// This PC as host: listening on the LAN, running each incoming connection's handshake, and
// the admitted sessions, of which a newer one always displaces the older.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/config/config_store.h"
#include "core/engine/admission_desk.h"
#include "core/engine/events.h"
#include "core/engine/handshake_gate.h"
#include "core/engine/lan_listener.h"
#include "core/engine/pair_code.h"
#include "core/engine/protocol_offer.h"
#include "core/engine/reporter.h"
#include "core/engine/session_clipboard.h"
#include "core/engine/session_control.h"
#include "core/engine/session_files.h"
#include "core/host/host_media.h"
#include "core/net/stream.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

// Hosting through the relay, which the host side starts after the LAN listener and stops
// before it.
class RelayHost {
public:
    virtual ~RelayHost() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual RelayHosting state() const = 0;
};

class HostSide {
public:
    // Sessions with "files" on carry transfers through `files` (set before listening).
    void setFiles(FileTransfers* files) { files_ = files; }
    HostSide(config::ConfigStore& store, const Reporter& reporter, TaskGroup& tasks, net::Network& network,
             std::shared_ptr<host::HostMedia> media, std::function<void(int)> openFirewall, PairCodeKeeper& pairCode,
             OneShot& closed, ProtocolOffer protocol);

    // `bindHost` empty listens on every interface.
    [[nodiscard]] Status startListener(int port, const std::string& bindHost = "");
    void stopListener();
    bool isListening() const;
    void restartRelay();
    // The port actually bound (differs from the requested one on the loopback fallback); 0 when off.
    int boundPort() const;

    // Runs one whole incoming connection: bounds, TLS, handshake, session. Returns when it
    // ends; true when the controller was admitted.
    bool handleIncoming(std::unique_ptr<net::Stream> connection, Route route = Route::lan);
    // Posts the "ready" line; `note` empty for the plain one.
    void announceListeningStatus(std::string_view note);
    // Posts a line of hosting through the relay.
    void reportRelay(HostEventKind kind, std::string text);
    // Set once, before listening.
    void setRelayHost(RelayHost* relay) { relay_ = relay; }
    // Set once, before listening: this PC's clipboard, shared with "clipboard" sessions.
    void setClipboard(std::shared_ptr<clipboard::Clipboard> local);
    // Set once, before listening: whether AskBeforeTrustedConnects applies.
    void setAsksUser(bool on) { asksUser_ = on; }

    // Ends the admitted sessions (each told "disconnect"); with an ID, only that controller's.
    void endSessions(std::string_view controllerID = {});
    // Takes back this PC's trust in a controller: its record goes, a question about it is
    // settled, and its running session ends. Its next connection is refused as not trusted.
    [[nodiscard]] Status revokeController(const std::string& controllerID);
    // Whether the controller may send input here or only watch: stored in its record, and
    // applied to its running session at once (a v2 controller that speaks "control" is told).
    [[nodiscard]] Status setMayControl(const std::string& controllerID, bool allowed);
    // Input events dropped because their controller may only watch, since the engine started.
    std::uint64_t droppedInput() const { return droppedInput_.value(); }
    [[nodiscard]] bool waitDroppedInput(std::uint64_t count, Clock::time_point deadline) {
        return droppedInput_.waitAtLeast(count, deadline);
    }
    // The user's answer to AdmissionAsked.
    bool answerAdmission(std::uint64_t request, bool accept) { return desk_.answer(request, accept); }

    void setHandshakeLimits(const HandshakeLimits& limits) { gate_.setLimits(limits); }
    [[nodiscard]] bool waitHandshakesIdle(Clock::time_point deadline) { return gate_.waitIdle(deadline); }
    // Turns away every later connection; used once the engine closes.
    void shut() {
        gate_.shut();
        desk_.withdraw();
    }

private:
    struct Session {
        std::string controllerID;
        std::string controllerName;
        bool asTrusted = false;
        protocol::SessionProtocol protocol{};
        std::shared_ptr<SessionControl> control;
    };
    void acceptLoop(std::shared_ptr<LanListener> listener);
    // A place among the handshakes for `stream`, or nothing (and the stream closed) when the
    // bounds are full.
    // Refused streams are released (and `stream` emptied) before the refusal is reported.
    std::shared_ptr<HandshakeGate::Ticket> enterGate(std::shared_ptr<net::Stream>& stream);
    bool runIncoming(std::shared_ptr<net::Stream> raw, std::shared_ptr<HandshakeGate::Ticket> ticket,
                     Route route = Route::lan);
    // Adds an admitted session and displaces the earlier ones; why not, when connections went
    // off or its trust was taken back meanwhile.
    std::optional<std::string> admit(const std::shared_ptr<transport::FramedConn>& conn, const Session& who);
    void endSession(const std::shared_ptr<transport::FramedConn>& conn, const Session& who);
    // The session's clipboard, when it turned "clipboard" on; listed for this PC's changes.
    std::shared_ptr<SessionClipboard> startClipboard(const std::shared_ptr<transport::FramedConn>& conn,
                                                     const Session& who);
    std::string readyText(std::string_view note) const;
    // The admission hooks of the handshake: asking the user, and storing the record unless a
    // revocation came first.
    std::optional<std::string> admitTrusted(const std::string& id, const std::string& name, Clock::duration wait);
    bool recordController(const config::TrustedDevice& record, bool asTrusted);
    // The LAN's "ready" line for `port`, honest about a loopback fallback.
    std::string lanReadyText(int port, std::string_view note) const;
    // What every host event carries about the current state.
    HostEvent event(HostEventKind kind, std::string text) const;

    config::ConfigStore& store_;
    const Reporter& reporter_;
    TaskGroup& tasks_;
    net::Network& network_;
    const std::shared_ptr<host::HostMedia> media_;
    const std::function<void(int)> openFirewall_;
    PairCodeKeeper& pairCode_;
    OneShot& closed_;
    const ProtocolOffer protocol_;
    RelayHost* relay_ = nullptr;
    bool asksUser_ = false;
    std::shared_ptr<HostClipboard> clipboard_;
    HandshakeGate gate_;
    AdmissionDesk desk_;
    // Orders a revocation against storing the record of a controller admitted by it.
    std::mutex revokeMu_;

    mutable std::mutex mu_;
    std::shared_ptr<LanListener> listener_;
    std::map<std::shared_ptr<transport::FramedConn>, Session> sessions_;
    DropCount droppedInput_;
    FileTransfers* files_ = nullptr;
};

}  // namespace brindle::engine
