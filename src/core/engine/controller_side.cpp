#include "core/engine/controller_side.h"

#include "core/base/text.h"
#include "core/config/relay_address.h"
#include "core/engine/address.h"
#include "core/engine/controller_handshake.h"
#include "core/engine/session_liveness.h"
#include "core/identity/identity.h"
#include "core/identity/pake_pairing.h"
#include "core/input/sanitize.h"
#include "core/net/forwarding_stream.h"
#include "core/relayauth/device_id.h"

namespace brindle::engine {

using config::DeviceRole;
using protocol::MessageType;
using protocol::WireMessage;
using transport::FramedConn;

namespace {

constexpr auto kDialDeadline = std::chrono::seconds(12);
constexpr auto kRelayReadyTimeout = std::chrono::seconds(20);
constexpr auto kRelayTlsTimeout = std::chrono::seconds(20);
constexpr auto kDisconnectWait = std::chrono::seconds(2);

ClientEvent clientEvent(ClientEventKind kind, std::string text, Route route, std::string target) {
    ClientEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.route = route;
    e.target = std::move(target);
    return e;
}

}  // namespace

// An attempt's cancel, registered so that Close() can end it at any step; unregistered when
// the attempt is over.
class ControllerSide::Attempt {
public:
    explicit Attempt(ControllerSide& side) : side_(side), cancel_(std::make_shared<OneShot>()) {}
    ~Attempt() {
        if (!registered_) return;
        std::lock_guard lk(side_.mu_);
        side_.attempts_.erase(cancel_);
    }
    // False when the engine closed first.
    bool enter() {
        std::lock_guard lk(side_.mu_);
        if (side_.closed_.isSet()) return false;
        side_.attempts_.insert(cancel_);
        registered_ = true;
        return true;
    }
    OneShot& cancel() { return *cancel_; }
    std::shared_ptr<OneShot> shared() const { return cancel_; }

private:
    ControllerSide& side_;
    std::shared_ptr<OneShot> cancel_;
    bool registered_ = false;
};

ControllerSide::ControllerSide(config::ConfigStore& store, const Reporter& reporter, TaskGroup& tasks,
                               net::Network& network, OneShot& closed, RelayClientOptions relayOptions,
                               ProtocolOffer protocol, ReconnectOptions reconnect)
    : store_(store), reporter_(reporter), tasks_(tasks), network_(network), closed_(closed),
      relayOptions_(std::move(relayOptions)), protocol_(protocol), reconnect_(reconnect) {}

void ControllerSide::reportFailure(ClientFailure kind, std::string text, Route route, const std::string& target,
                                   const std::string& hostID) {
    ClientEvent e = clientEvent(ClientEventKind::failed, std::move(text), route, target);
    e.failure = kind;
    e.peerID = hostID;
    reporter_.client(e);
}

bool ControllerSide::failAttempt(const AttemptPlan& plan, ClientFailure kind, std::string text,
                                 const std::string& hostID) {
    ClientEvent e = clientEvent(ClientEventKind::failed, std::move(text), plan.route, plan.target);
    e.failure = kind;
    e.peerID = hostID;
    const bool again = plan.attempt > 0 && retryableFailure(kind) && !plan.cancel->isSet() && !closed_.isSet();
    if (plan.attempt > 0) {
        e.reconnecting = again;
        e.attempt = plan.attempt;
        if (again) {
            e.retryIn = std::chrono::duration_cast<std::chrono::milliseconds>(reconnectDelay(reconnect_, plan.attempt + 1));
            markReconnecting(plan);
        }
    }
    reporter_.client(e);
    return again;
}

void ControllerSide::markReconnecting(const AttemptPlan& plan) {
    std::lock_guard lk(mu_);
    reconnecting_ = plan.cancel;
}

void ControllerSide::cancelReconnection() {
    std::shared_ptr<OneShot> cancel;
    {
        std::lock_guard lk(mu_);
        cancel = std::exchange(reconnecting_, nullptr);
    }
    if (cancel) cancel->set();
}

Status ControllerSide::connectTrusted(std::string_view id) {
    auto record = store_.FindTrusted(id, DeviceRole::host);
    if (!record) return fail("that computer is not a trusted remote yet; pair with it once first");
    std::string address = preferredReconnectAddress(record->ID, record->LastAddress, store_.Snapshot().RelayURL);
    if (address.empty()) return fail("no saved address for this trusted computer; connect to it once by its QEL-… ID");
    return connect(address, "");
}

Status ControllerSide::connect(std::string_view rawAddress, std::string_view code) {
    config::AppConfig snap = store_.Snapshot();
    std::string address(trimSpace(rawAddress));
    if (closed_.isSet()) return fail("the remote engine is closed");
    {
        // Checked again when the handshake completes, since two attempts may run at once.
        std::lock_guard lk(mu_);
        if (activeClient_) return fail("a remote connection is already active");
    }
    if (relayauth::ValidDeviceID(address)) {
        std::string id = relayauth::NormalizeDeviceID(address);
        std::string relay(trimSpace(snap.RelayURL));
        if (relay.empty()) return fail("this build has no Internet relay; it can only connect on the same network");
        if (auto r = config::normalizeRelayURL(relay); !r) return fail(r.error());
        // What the user asks for now replaces getting a lost session back.
        cancelReconnection();
        reporter_.client(clientEvent(ClientEventKind::connecting, "Connecting over the Internet to " + id + "…",
                                     Route::relay, id));
        tasks_.spawn([this, id, c = std::string(code)] { connectInternetWorker(id, c); });
        return ok();
    }
    auto normalized = normalizeAddress(address, static_cast<int>(snap.ListenPort));
    if (!normalized) return fail(normalized.error());
    cancelReconnection();
    reporter_.client(clientEvent(ClientEventKind::connecting, "Connecting directly to " + *normalized + "…", Route::lan,
                                 *normalized));
    tasks_.spawn([this, a = *normalized, c = std::string(code)] { connectWorker(a, c); });
    return ok();
}

void ControllerSide::runWithReconnects(AttemptPlan& plan, const std::function<bool(AttemptPlan&)>& once) {
    bool again = once(plan);
    while (again) {
        ++plan.attempt;
        plan.code.clear();
        if (plan.cancel->waitUntil(Clock::now() + reconnectDelay(reconnect_, plan.attempt)) || closed_.isSet()) break;
        ClientEvent e = clientEvent(ClientEventKind::connecting,
                                    (plan.route == Route::relay ? "Connecting over the Internet to "
                                                                : "Connecting directly to ") +
                                        plan.target + "…",
                                    plan.route, plan.target);
        e.reconnecting = true;
        e.attempt = plan.attempt;
        reporter_.client(e);
        again = once(plan);
    }
    std::lock_guard lk(mu_);
    if (reconnecting_ == plan.cancel) reconnecting_.reset();
}

void ControllerSide::connectWorker(std::string address, std::string code) {
    Attempt attempt(*this);
    if (!attempt.enter()) return;
    AttemptPlan plan;
    plan.address = address;
    plan.code = code;
    plan.route = Route::lan;
    plan.target = address;
    plan.cancel = attempt.shared();
    runWithReconnects(plan, [this](AttemptPlan& p) { return dialDirect(p); });
}

bool ControllerSide::dialDirect(AttemptPlan& plan) {
    const auto deadline = Clock::now() + kDialDeadline;
    plan.tlsDeadline = deadline;
    auto dialled = network_.dial(plan.address, deadline, plan.cancel.get());
    if (!dialled) {
        if (plan.cancel->isSet()) return false;
        return failAttempt(plan, ClientFailure::unreachable, "Connection failed: " + dialled.error().message());
    }
    auto raw = std::shared_ptr<net::Stream>(std::move(*dialled));
    // A host that stops answering on a link that still looks up is ended by TCP soon.
    raw->setKeepAlive(net::kSessionKeepAlive);
    auto onCancel = plan.cancel->subscribe([raw] { raw->close(); });
    return runDialled(raw, plan);
}

void ControllerSide::connectInternetWorker(std::string targetID, std::string code) {
    auto relayFailed = [&](std::string text) { reportFailure(ClientFailure::relay, std::move(text), Route::relay, targetID); };
    std::string relay(trimSpace(store_.Snapshot().RelayURL));
    if (relay.empty()) return relayFailed("Connection failed: enter a self-hosted Internet relay address first");
    auto address = config::normalizeRelayURL(relay);
    if (!address) return relayFailed("Connection failed: " + address.error().message());

    Attempt attempt(*this);
    if (!attempt.enter()) return;
    AttemptPlan plan;
    plan.address = targetID;
    plan.code = code;
    plan.route = Route::relay;
    plan.target = targetID;
    plan.pinCertificate = false;
    plan.expectedHostID = targetID;
    plan.cancel = attempt.shared();
    runWithReconnects(plan, [this, relayAddress = *address](AttemptPlan& p) { return dialRelay(p, relayAddress); });
}

bool ControllerSide::dialRelay(AttemptPlan& plan, const std::string& relayAddress) {
    // The whole dial (connect, TLS, upgrade) is bounded by its 15 s handshake deadline, well
    // inside the 25 s an attempt may spend on it.
    auto dialled =
        dialRelaySocket(network_, store_, relayAddress, "controller", plan.target, plan.cancel.get(), relayOptions_);
    if (!dialled) {
        if (plan.cancel->isSet()) return false;
        return failAttempt(plan, ClientFailure::relay, "Internet connection failed: " + shortNetworkError(dialled.error()));
    }
    auto tunnel = std::shared_ptr<net::Stream>(std::move(*dialled));
    auto onCancel = plan.cancel->subscribe([tunnel] { tunnel->close(); });
    if (auto ready = waitRelayReady(*tunnel, kRelayReadyTimeout); !ready) {
        tunnel->close();
        if (plan.cancel->isSet()) return false;
        return failAttempt(plan, ClientFailure::relay, "Internet connection failed: the relay tunnel did not become ready");
    }
    plan.tlsDeadline = Clock::now() + kRelayTlsTimeout;
    return runDialled(tunnel, plan);
}

bool ControllerSide::runDialled(std::shared_ptr<net::Stream> raw, AttemptPlan& plan) {
    net::TlsClientConfig tlsConfig;
    tlsConfig.applicationProtocols = protocol::applicationProtocols(protocol_.newest);
    // Set by the pin check, so that its refusal reads as a changed identity.
    auto pinRefused = std::make_shared<std::atomic<bool>>(false);
    auto pinned = plan.pinCertificate ? store_.FindTrustedByAddress(plan.address, DeviceRole::host) : std::nullopt;
    if (pinned && !pinned->CertFingerprint.empty()) {
        tlsConfig.checkPeer = [fp = pinned->CertFingerprint, pinRefused](const std::vector<Bytes>& chain) -> Status {
            pinRefused->store(true);
            if (chain.size() != 1) return fail("remote certificate chain is unexpected");
            if (identity::fingerprintDER(chain.front()) != fp)
                return fail("the remote computer certificate changed; remove and pair it again");
            pinRefused->store(false);
            return ok();
        };
    }
    auto tls = net::tlsClient(std::make_unique<net::ForwardingStream>(raw), tlsConfig, plan.tlsDeadline);
    if (!tls) {
        raw->close();
        if (closed_.isSet() || plan.cancel->isSet()) return false;
        if (plan.route == Route::relay)
            return failAttempt(plan, ClientFailure::relay,
                               "Internet connection failed during end-to-end TLS: " + shortNetworkError(tls.error()));
        return failAttempt(plan, pinRefused->load() ? ClientFailure::identityChanged : ClientFailure::unreachable,
                           "Connection failed: " + tls.error().message());
    }
    return runSession(std::move(*tls), plan);
}

bool ControllerSide::runSession(std::unique_ptr<net::TlsStream> tls, AttemptPlan& plan) {
    const Route route = plan.route;
    ControllerHandshakeInput in;
    in.code = plan.code;
    in.address = plan.address;
    in.peerCertificates = tls->peerCertificates();
    in.expectedHostID = plan.expectedHostID;
    in.shortErrors = route == Route::relay;
    in.version = protocol::protocolFromTag(tls->negotiatedProtocol()).value_or(protocol::ProtocolVersion::v1);
    in.features = protocol_.features;
    in.requireSecurePairing = protocol_.requireSecurePairing;
    auto binding = tls->exportKeyingMaterial(identity::kPakeExporterLabel, identity::kPakeChannelBindingSize);
    if (!binding) {
        tls->close();
        return failAttempt(plan, ClientFailure::unreachable, "Connection failed: " + binding.error().message());
    }
    in.channelBinding = std::move(*binding);
    auto conn = FramedConn::create(std::move(tls));
    auto admitted = runControllerHandshake(*conn, in, store_, reporter_);
    if (!admitted) {
        conn->close();
        if (plan.cancel->isSet()) return false;
        return failAttempt(plan, admitted.error().kind, admitted.error().text, admitted.error().hostID);
    }
    conn->setProtocol(admitted->protocol);

    {
        std::lock_guard lk(mu_);
        if (activeClient_ || closed_.isSet() || plan.cancel->isSet()) {
            conn->close();
            // Reported below, outside the lock.
            admitted = std::unexpected(HandshakeFailure{ClientFailure::anotherActive, "Another connection became active"});
        } else {
            activeClient_ = conn;
            clientName_ = admitted->hostName;
            clientID_ = admitted->hostID;
            remoteWidth_ = admitted->width;
            remoteHeight_ = admitted->height;
            stalled_ = false;
        }
    }
    if (!admitted) {
        if (plan.cancel->isSet()) return false;
        return failAttempt(plan, admitted.error().kind, admitted.error().text);
    }

    ClientEvent connected = clientEvent(ClientEventKind::connected,
                                        (route == Route::relay ? "Connected securely over the Internet to "
                                                               : "Connected securely to ") +
                                            admitted->hostName,
                                        route, plan.target);
    connected.peerID = admitted->hostID;
    connected.peerName = admitted->hostName;
    connected.protocol = admitted->protocol;
    connected.attempt = plan.attempt;
    // A session that paired by code is not got back by itself: the host's user decides anew.
    const bool sessionPaired = admitted->paired;
    waitForPictureReport();  // an older session's last picture goes before this one starts
    reporter_.client(connected);
    reporter_.clientConnection(true, admitted->hostName);
    plan.attempt = 0;
    plan.hostName = admitted->hostName;

    // Why the host's messages stopped, when it was not the link ending: a payload this side
    // could not read (the session ends on it), for the log.
    std::string cause;
    bool hostEnded = false;
    {
        SessionPings pings(conn, admitted->protocol);
        std::optional<LivenessWatch> watch;
        if (admitted->protocol.has(protocol::Feature::ping))
            watch.emplace(kQuietLimit, [this, conn, &plan](bool quiet) { onStalled(conn, quiet, plan); });
        for (;;) {
            auto msg = conn->receive();
            if (!msg) {
                if (msg.error().code() == ErrorCode::malformed) cause = msg.error().message();
                break;
            }
            if (watch) watch->arrived();
            if (msg->Type == MessageType::disconnect) hostEnded = true;
            if (!dispatchClientMessage(conn, *msg)) conn->close();
        }
        conn->close();
        // Both stop here, so nothing of this session is told after its end.
    }

    bool newerSession, requested;
    {
        std::lock_guard lk(mu_);
        requested = activeClient_ != conn;
        if (!requested) resetViewerLocked();
        newerSession = activeClient_ != nullptr && activeClient_ != conn;
    }
    // A newer session owns the status line and the session window now.
    if (newerSession) return false;
    SessionEnd end = SessionEnd::lost;
    if (requested || closed_.isSet() || plan.cancel->isSet()) end = SessionEnd::requested;
    else if (hostEnded) end = SessionEnd::byHost;
    else if (!cause.empty()) end = SessionEnd::unreadable;
    const bool again = end == SessionEnd::lost && reconnect_.enabled && !sessionPaired;
    waitForPictureReport();
    ClientEvent ended = clientEvent(ClientEventKind::disconnected,
                                    end != SessionEnd::lost ? "Disconnected"
                                    : again                ? "Connection lost — reconnecting…"
                                                           : "Connection lost",
                                    route, plan.target);
    ended.error = std::move(cause);
    ended.end = end;
    ended.peerID = admitted->hostID;
    ended.peerName = admitted->hostName;
    if (again) {
        ended.reconnecting = true;
        ended.retryIn = std::chrono::duration_cast<std::chrono::milliseconds>(reconnectDelay(reconnect_, 1));
        markReconnecting(plan);
    }
    reporter_.client(ended);
    reporter_.clientConnection(false, "");
    return again;
}

void ControllerSide::onStalled(const std::shared_ptr<FramedConn>& conn, bool quiet, const AttemptPlan& plan) {
    std::string name, id;
    {
        std::lock_guard lk(mu_);
        if (activeClient_ != conn) return;
        stalled_ = quiet;
        name = clientName_;
        id = clientID_;
    }
    ClientEvent e = clientEvent(quiet ? ClientEventKind::stalled : ClientEventKind::resumed,
                                quiet                       ? "Waiting for " + name + "…"
                                : plan.route == Route::relay ? "Connected securely over the Internet to " + name
                                                             : "Connected securely to " + name,
                                plan.route, plan.target);
    e.peerID = id;
    e.peerName = name;
    reporter_.client(e);
}

bool ControllerSide::dispatchClientMessage(const std::shared_ptr<FramedConn>& conn, const WireMessage& message) {
    // Moves and lossless tiles reach here only on a session that turned them on.
    if (message.Type == MessageType::frame || message.Type == MessageType::tiles || message.Type == MessageType::moves ||
        message.Type == MessageType::lossless) {
        std::lock_guard picturing(pictureMu_);
        picturingThread_ = std::this_thread::get_id();
        struct Done {
            std::atomic<std::thread::id>& id;
            ~Done() { id = std::thread::id(); }
        } done{picturingThread_};
        // A session whose end was told (or that a newer one replaced) shows nothing more.
        {
            std::lock_guard lk(mu_);
            if (activeClient_ != conn) return false;
        }
        // A picture that fails to decode is dropped; the session goes on.
        auto frame = view_.applyMessage(message);
        if (frame && *frame) {
            {
                std::lock_guard lk(mu_);
                if (activeClient_ != conn) return false;
                remoteWidth_ = (*frame)->Width;
                remoteHeight_ = (*frame)->Height;
            }
            reporter_.frame(*frame);
        }
        return true;
    }
    return message.Type != MessageType::disconnect;
}

void ControllerSide::waitForPictureReport() {
    if (picturingThread_ == std::this_thread::get_id()) return;
    std::lock_guard wait(pictureMu_);
}

void ControllerSide::resetViewerLocked() {
    activeClient_.reset();
    clientName_.clear();
    clientID_.clear();
    remoteWidth_ = 0;
    remoteHeight_ = 0;
    stalled_ = false;
    view_.reset();
}

Status ControllerSide::sendInput(const protocol::InputEvent& event) {
    std::shared_ptr<FramedConn> conn;
    {
        std::lock_guard lk(mu_);
        conn = activeClient_;
        // Input for a host that does not answer would land all at once when it wakes.
        if (conn && stalled_) return fail("the remote computer is not answering; input was dropped");
    }
    if (!conn) return fail("not connected");
    auto sanitized = input::sanitizeInput(event, input::kInputSpace, input::kInputSpace);
    if (!sanitized) return fail("input event carried nothing to apply");
    WireMessage m;
    m.Type = MessageType::input;
    m.Input = *sanitized;
    return conn->send(m);
}

void ControllerSide::disconnectClient() {
    cancelReconnection();
    std::shared_ptr<FramedConn> conn;
    {
        std::lock_guard lk(mu_);
        conn = activeClient_;
        resetViewerLocked();
    }
    if (conn) {
        // Off the caller's thread: a stalled link must not freeze the window that asked.
        tasks_.spawn([conn] {
            (void)conn->send(protocol::messageOfType(MessageType::disconnect), kDisconnectWait);
            conn->close();
        });
    }
    waitForPictureReport();
    reporter_.clientConnection(false, "");
    ClientEvent ended = clientEvent(ClientEventKind::disconnected, "Disconnected", Route::lan, "");
    ended.end = SessionEnd::requested;
    reporter_.client(ended);
}

std::pair<std::string, std::string> ControllerSide::activeRemote() const {
    std::lock_guard lk(mu_);
    return {clientID_, clientName_};
}

void ControllerSide::closeAttempts() {
    std::set<std::shared_ptr<OneShot>> attempts;
    {
        std::lock_guard lk(mu_);
        attempts = attempts_;
    }
    for (auto& cancel : attempts) cancel->set();
}

}  // namespace brindle::engine
