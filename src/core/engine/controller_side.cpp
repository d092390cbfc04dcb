#include "core/engine/controller_side.h"

#include <cstdlib>

#include <vector>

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

// Unregisters the attempt when its worker is done with it.
class ControllerSide::Attempt {
public:
    Attempt(ControllerSide& side, std::shared_ptr<AttemptState> state) : side_(side), state_(std::move(state)) {}
    ~Attempt() {
        std::lock_guard lk(side_.mu_);
        side_.attempts_.erase(state_);
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

private:
    ControllerSide& side_;
    std::shared_ptr<AttemptState> state_;
};

ControllerSide::ControllerSide(config::ConfigStore& store, const Reporter& reporter, TaskGroup& tasks,
                               net::Network& network, OneShot& closed, RelayClientOptions relayOptions,
                               ProtocolOffer protocol, ReconnectOptions reconnect)
    : store_(store), reporter_(reporter), tasks_(tasks), network_(network), closed_(closed),
      relayOptions_(std::move(relayOptions)), protocol_(protocol), reconnect_(reconnect) {}

std::shared_ptr<AttemptState> ControllerSide::beginAttempt(Route route, const std::string& target) {
    auto attempt = std::make_shared<AttemptState>();
    attempt->route = route;
    attempt->target = target;
    std::lock_guard lk(mu_);
    if (closed_.isSet()) return nullptr;
    attempts_.insert(attempt);
    return attempt;
}

bool ControllerSide::claimEnd(AttemptState& attempt) {
    std::lock_guard lk(mu_);
    return !std::exchange(attempt.ended, true);
}

void ControllerSide::reportFailure(AttemptState& attempt, ClientFailure kind, std::string text,
                                   const std::string& hostID, ErrorCode cause) {
    reportFailure(attempt, HandshakeFailure{kind, std::move(text), hostID, cause});
}

void ControllerSide::reportFailure(AttemptState& attempt, HandshakeFailure failure) {
    const ClientFailure kind = failure.kind;
    // A closing engine ends its attempts without a word, as a cancel already told its own.
    if (!claimEnd(attempt) || attempt.cancel.isSet() || closed_.isSet()) return;
    Route route;
    std::string target;
    {
        std::lock_guard lk(mu_);
        route = attempt.route;
        target = attempt.target;
    }
    ClientEvent e = clientEvent(ClientEventKind::failed, std::move(failure.text), route, std::move(target));
    e.failure = kind;
    e.peerID = std::move(failure.hostID);
    e.cause = failure.cause;
    e.trustedFingerprint = std::move(failure.trustedFingerprint);
    e.presentedFingerprint = std::move(failure.presentedFingerprint);
    if (attempt.reconnection > 0) {
        attempt.again = retryableFailure(kind);
        e.reconnecting = attempt.again;
        e.attempt = attempt.reconnection;
        if (attempt.again)
            e.retryIn =
                std::chrono::duration_cast<std::chrono::milliseconds>(reconnectDelay(reconnect_, attempt.reconnection + 1));
    }
    reporter_.event(e);
}

void ControllerSide::markReconnecting(const std::shared_ptr<AttemptState>& attempt) {
    std::lock_guard lk(mu_);
    reconnecting_ = attempt;
}

void ControllerSide::cancelReconnection() {
    std::shared_ptr<AttemptState> attempt;
    {
        std::lock_guard lk(mu_);
        attempt = std::exchange(reconnecting_, nullptr);
    }
    if (attempt) attempt->cancel.set();
}

void ControllerSide::reconnectWhileLost(const std::shared_ptr<AttemptState>& attempt, const std::function<void()>& once) {
    if (attempt->again) markReconnecting(attempt);
    while (attempt->again) {
        attempt->again = false;
        ++attempt->reconnection;
        if (attempt->cancel.waitUntil(Clock::now() + reconnectDelay(reconnect_, attempt->reconnection)) ||
            closed_.isSet())
            break;
        Route route;
        std::string target;
        {
            std::lock_guard lk(mu_);
            // A new try, which may end once again.
            attempt->ended = false;
            route = attempt->route;
            target = attempt->target;
        }
        ClientEvent e = clientEvent(ClientEventKind::connecting,
                                    (route == Route::relay ? "Connecting over the Internet to " : "Connecting directly to ") +
                                        target + "…",
                                    route, target);
        e.reconnecting = true;
        e.attempt = attempt->reconnection;
        reporter_.event(e);
        once();
    }
    std::lock_guard lk(mu_);
    if (reconnecting_ == attempt) reconnecting_.reset();
}

bool ControllerSide::cancelAttempts() {
    std::vector<ClientEvent> lines;
    std::vector<std::shared_ptr<AttemptState>> cancelled;
    {
        std::lock_guard lk(mu_);
        for (const auto& attempt : attempts_) {
            if (std::exchange(attempt->ended, true)) continue;
            cancelled.push_back(attempt);
            ClientEvent e = clientEvent(ClientEventKind::failed, "Connection cancelled", attempt->route, attempt->target);
            e.failure = ClientFailure::cancelled;
            lines.push_back(std::move(e));
        }
    }
    // Outside the lock: the cancel closes the attempt's socket.
    for (const auto& attempt : cancelled) attempt->cancel.set();
    for (const auto& e : lines) reporter_.event(e);
    return !cancelled.empty();
}

Status ControllerSide::connectTrusted(std::string_view id) { return connectTrustedWith(id, "", false); }

Status ControllerSide::pairAgain(std::string_view address, std::string_view code) {
    std::string_view a = trimSpace(address);
    if (relayauth::ValidDeviceID(a) && store_.FindTrusted(relayauth::NormalizeDeviceID(a), DeviceRole::host))
        return connectTrustedWith(relayauth::NormalizeDeviceID(a), code, true);
    return connectWith(a, code, true);
}

Status ControllerSide::connectTrustedWith(std::string_view id, std::string_view code, bool pairAgain) {
    auto record = store_.FindTrusted(id, DeviceRole::host);
    if (!record) return fail("that computer is not a trusted remote yet; pair with it once first");
    std::string relay(trimSpace(store_.Snapshot().RelayURL));
    std::vector<RouteStep> steps = trustedRoutes(*record, relay);
    // A relay address that cannot be used leaves the LAN, when there is one.
    if (!relay.empty() && !config::normalizeRelayURL(relay)) {
        if (steps.empty() || steps.front().route == Route::relay) return connectWith(record->ID, code, pairAgain);
        steps = trustedRoutes(*record, "");
    }
    if (steps.empty()) {
        std::string last(trimSpace(record->LastAddress));
        if (last.empty()) return fail("no saved address for this trusted computer; connect to it once by its QEL-… ID");
        return connectWith(last, code, pairAgain);  // an ID without a relay: Connect says why not
    }
    if (closed_.isSet()) return fail("the remote engine is closed");
    {
        std::lock_guard lk(mu_);
        if (activeClient_) return fail("a remote connection is already active");
    }
    // Registered before the worker runs, so that a cancel at once still finds it.
    auto attempt = beginAttempt(steps.front().route, steps.front().address);
    if (!attempt) return fail("the remote engine is closed");
    // What the user asks for now replaces getting a lost session back.
    cancelReconnection();
    reportConnecting(*attempt, steps.front());  // before returning, as Connect does
    tasks_.spawn(
        [this, attempt, steps = std::move(steps), hostID = record->ID, c = std::string(code), pairAgain]() mutable {
            connectSteps(std::move(attempt), std::move(steps), std::move(hostID), std::move(c), pairAgain);
        });
    return ok();
}

void ControllerSide::connectSteps(std::shared_ptr<AttemptState> attempt, std::vector<RouteStep> steps,
                                  std::string hostID, std::string code, bool pairAgain) {
    Attempt registered(*this, attempt);
    // Runs one step; false when it fell short in silence and the next step follows.
    auto run = [&](const RouteStep& step, bool fallBack, const std::string& c, bool again) {
        if (step.route == Route::relay) {
            connectInternetWorker(attempt, step.address, c, again);
            return true;
        }
        AttemptPlan plan;
        plan.attempt = attempt;
        plan.address = step.address;
        plan.code = c;
        plan.target = step.address;
        plan.pairAgain = again;
        plan.fallBack = fallBack;
        if (fallBack) plan.expectedHostID = hostID;
        return connectDirect(std::move(plan), Clock::now() + step.connectTimeout);
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const RouteStep& step = steps[i];
        if (i > 0) {
            // A cancel during the step before ends the attempt there.
            if (attempt->cancel.isSet() || closed_.isSet()) return;
            reportConnecting(*attempt, step);
        }
        if (run(step, i + 1 < steps.size(), code, pairAgain)) {
            // A lost session is got back by the way that reached it.
            reconnectWhileLost(attempt, [&] { (void)run(step, false, "", false); });
            return;
        }
    }
}

void ControllerSide::reportConnecting(AttemptState& attempt, const RouteStep& step) {
    {
        std::lock_guard lk(mu_);
        attempt.route = step.route;
        attempt.target = step.address;
    }
    reporter_.event(clientEvent(ClientEventKind::connecting,
                                 (step.route == Route::relay ? "Connecting over the Internet to "
                                                             : "Connecting directly to ") +
                                     step.address + "…",
                                 step.route, step.address));
}

Status ControllerSide::connect(std::string_view rawAddress, std::string_view code) {
    return connectWith(rawAddress, code, false);
}

Status ControllerSide::connectWith(std::string_view rawAddress, std::string_view code, bool pairAgain) {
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
        auto attempt = beginAttempt(Route::relay, id);
        if (!attempt) return fail("the remote engine is closed");
        cancelReconnection();
        reportConnecting(*attempt, RouteStep{Route::relay, id});
        tasks_.spawn([this, attempt, id, c = std::string(code), pairAgain] {
            Attempt registered(*this, attempt);
            connectInternetWorker(attempt, id, c, pairAgain);
            reconnectWhileLost(attempt, [&] { connectInternetWorker(attempt, id, "", false); });
        });
        return ok();
    }
    // A typed network address is always dialled directly.
    auto normalized = normalizeAddress(address, static_cast<int>(snap.ListenPort));
    if (!normalized) return fail(normalized.error());
    // Registered before the worker runs, so that a cancel at once still finds it.
    auto attempt = beginAttempt(Route::lan, *normalized);
    if (!attempt) return fail("the remote engine is closed");
    cancelReconnection();
    reportConnecting(*attempt, RouteStep{Route::lan, *normalized});
    AttemptPlan plan;
    plan.attempt = attempt;
    plan.address = *normalized;
    plan.code = std::string(code);
    plan.target = *normalized;
    plan.pairAgain = pairAgain;
    tasks_.spawn([this, plan = std::move(plan)]() mutable {
        Attempt registered(*this, plan.attempt);
        (void)connectDirect(plan, Clock::now() + kDirectDialDeadline);
        plan.code.clear();
        plan.pairAgain = false;
        reconnectWhileLost(plan.attempt, [&] { (void)connectDirect(plan, Clock::now() + kDirectDialDeadline); });
    });
    return ok();
}

bool ControllerSide::connectDirect(AttemptPlan plan, Clock::time_point dialDeadline) {
    AttemptState& attempt = *plan.attempt;
    plan.route = Route::lan;
    plan.tlsDeadline = Clock::now() + kDirectDialDeadline;
    auto dialled = network_.dial(plan.address, std::min(dialDeadline, plan.tlsDeadline), &attempt.cancel);
    if (!dialled) {
        if (attempt.cancel.isSet()) return true;
        if (plan.fallBack) return false;
        reportFailure(attempt, ClientFailure::unreachable, "Connection failed: " + dialled.error().message(), {},
                      dialled.error().code());
        return true;
    }
    auto raw = std::shared_ptr<net::Stream>(std::move(*dialled));
    // A host that stops answering on a link that still looks up is ended by TCP soon.
    raw->setKeepAlive(net::kSessionKeepAlive);
    auto onCancel = attempt.cancel.subscribe([raw] { raw->close(); });
    return runDialled(raw, plan) || attempt.cancel.isSet();
}

void ControllerSide::connectInternetWorker(std::shared_ptr<AttemptState> attempt, std::string targetID,
                                           std::string code, bool pairAgain) {
    auto relayFailed = [&](std::string text, ErrorCode cause = ErrorCode::generic) {
        reportFailure(*attempt, ClientFailure::relay, std::move(text), {}, cause);
    };
    std::string relay(trimSpace(store_.Snapshot().RelayURL));
    if (relay.empty()) return relayFailed("Connection failed: enter a self-hosted Internet relay address first");
    auto address = config::normalizeRelayURL(relay);
    if (!address) return relayFailed("Connection failed: " + address.error().message());

    // The whole dial (connect, TLS, upgrade) is bounded by its 15 s handshake deadline, well
    // inside the 25 s an attempt may spend on it.
    auto dialled = dialRelaySocket(network_, store_, *address, "controller", targetID, &attempt->cancel, relayOptions_);
    if (!dialled)
        return relayFailed("Internet connection failed: " + shortNetworkError(dialled.error()), dialled.error().code());
    auto tunnel = std::shared_ptr<net::Stream>(std::move(*dialled));
    auto onCancel = attempt->cancel.subscribe([tunnel] { tunnel->close(); });
    if (auto ready = waitRelayReady(*tunnel, kRelayReadyTimeout); !ready) {
        tunnel->close();
        return relayFailed("Internet connection failed: the relay tunnel did not become ready", ready.error().code());
    }
    AttemptPlan plan;
    plan.attempt = attempt;
    plan.address = targetID;
    plan.code = code;
    plan.route = Route::relay;
    plan.target = targetID;
    plan.tlsDeadline = Clock::now() + kRelayTlsTimeout;
    plan.pinCertificate = false;
    plan.expectedHostID = targetID;
    plan.pairAgain = pairAgain;
    (void)runDialled(tunnel, plan);
}

bool ControllerSide::runDialled(std::shared_ptr<net::Stream> raw, const AttemptPlan& plan) {
    net::TlsClientConfig tlsConfig;
    tlsConfig.applicationProtocols = protocol::applicationProtocols(protocol_.newest);
    // Set by the pin check, so that its refusal reads as a changed identity.
    auto pinRefused = std::make_shared<std::atomic<bool>>(false);
    // What the refused certificate's fingerprint was; written by the check, read once the TLS
    // handshake (which runs the check on this thread) returned.
    auto presented = std::make_shared<std::string>();
    auto pinned = plan.pinCertificate ? store_.FindTrustedByAddress(plan.address, DeviceRole::host) : std::nullopt;
    if (pinned && !pinned->CertFingerprint.empty()) {
        tlsConfig.checkPeer = [fp = pinned->CertFingerprint, pinRefused,
                               presented](const std::vector<Bytes>& chain) -> Status {
            pinRefused->store(true);
            if (chain.size() != 1) return fail("remote certificate chain is unexpected");
            *presented = identity::fingerprintDER(chain.front());
            if (*presented != fp)
                return fail("the remote computer certificate changed; remove and pair it again");
            pinRefused->store(false);
            return ok();
        };
    }
    auto tls = net::tlsClient(std::make_unique<net::ForwardingStream>(raw), tlsConfig, plan.tlsDeadline);
    if (!tls) {
        raw->close();
        if (closed_.isSet() || plan.attempt->cancel.isSet()) return true;
        // Whatever answers at an old LAN address (another PC there, a changed certificate) is
        // not the host; the relay finds it by its ID.
        if (plan.fallBack) return false;
        if (plan.route == Route::relay)
            reportFailure(*plan.attempt, ClientFailure::relay,
                          "Internet connection failed during end-to-end TLS: " + shortNetworkError(tls.error()), {},
                          tls.error().code());
        else if (pinRefused->load())
            reportFailure(*plan.attempt, HandshakeFailure{ClientFailure::identityChanged,
                                                          "Connection failed: " + tls.error().message(), {},
                                                          tls.error().code(), pinned->CertFingerprint, *presented});
        else
            reportFailure(*plan.attempt, ClientFailure::unreachable, "Connection failed: " + tls.error().message(), {},
                          tls.error().code());
        return true;
    }
    return runSession(std::move(*tls), plan);
}

bool ControllerSide::runSession(std::unique_ptr<net::TlsStream> tls, const AttemptPlan& plan) {
    const Route route = plan.route;
    const std::string& target = plan.target;
    ControllerHandshakeInput in;
    in.code = plan.code;
    in.address = plan.address;
    in.peerCertificates = tls->peerCertificates();
    in.expectedHostID = plan.expectedHostID;
    in.shortErrors = route == Route::relay;
    in.version = protocol::protocolFromTag(tls->negotiatedProtocol()).value_or(protocol::ProtocolVersion::v1);
    in.features = protocol_.features;
    in.requireSecurePairing = protocol_.requireSecurePairing;
    in.pairAgain = plan.pairAgain;
    auto binding = tls->exportKeyingMaterial(identity::kPakeExporterLabel, identity::kPakeChannelBindingSize);
    if (!binding) {
        tls->close();
        reportFailure(*plan.attempt, ClientFailure::unreachable, "Connection failed: " + binding.error().message());
        return true;
    }
    in.channelBinding = std::move(*binding);
    auto conn = FramedConn::create(std::move(tls));
    auto admitted = runControllerHandshake(*conn, in, store_, reporter_);
    if (!admitted) {
        conn->close();
        // Before the host proved who it is, this was not the host (or not a host at all).
        if (plan.fallBack && admitted.error().hostID.empty() && !plan.attempt->cancel.isSet()) return false;
        reportFailure(*plan.attempt, std::move(admitted.error()));
        return true;
    }
    conn->setProtocol(admitted->protocol);

    bool cancelled = false;
    auto meter = std::make_shared<SessionMeter>(conn, route, admitted->protocol);
    {
        std::lock_guard lk(mu_);
        // A cancel that came first wins: the user was told the attempt ended, or asked for
        // something else while a lost session was being got back.
        cancelled = std::exchange(plan.attempt->ended, true) || plan.attempt->cancel.isSet();
        if (cancelled) {
            conn->close();
        } else if (activeClient_ || closed_.isSet()) {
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
            meter_ = meter;
            hostLetsControl_ = true;
            monitors_ = admitted->protocol.has(protocol::Feature::monitors);
        }
    }
    if (cancelled) return true;
    if (!admitted) {
        ClientEvent e = clientEvent(ClientEventKind::failed, admitted.error().text, route, target);
        e.failure = admitted.error().kind;
        reporter_.event(e);
        return true;
    }

    ClientEvent connected = clientEvent(ClientEventKind::connected,
                                        (route == Route::relay ? "Connected securely over the Internet to "
                                                               : "Connected securely to ") +
                                            admitted->hostName,
                                        route, target);
    connected.peerID = admitted->hostID;
    connected.peerName = admitted->hostName;
    connected.protocol = admitted->protocol;
    connected.attempt = plan.attempt->reconnection;
    // A session that paired by code is not got back by itself: the host's user decides anew.
    const bool sessionPaired = admitted->paired;
    // Ready before the session is told, so the front end may offer its clipboard at once. The
    // front end puts what arrives on its own clipboard, from the event.
    std::shared_ptr<SessionClipboard> clip;
    if (admitted->protocol.has(protocol::Feature::clipboard)) {
        const auto bound = store_.Snapshot().ClipboardMaxBytes;
        // Under mu_ with the switch, so a change of it right now reaches this session.
        std::lock_guard lk(mu_);
        clip = std::make_shared<SessionClipboard>(conn, false, admitted->hostName, reporter_, bound, clipboardSharing_,
                                                  nullptr);
        if (activeClient_ == conn) clipboard_ = clip;
    }
    // Before the session is told, so files can be sent as soon as it is.
    auto filesLink = files_ ? files_->attach(FileSide::toHost, conn, admitted->protocol, admitted->hostID,
                                             admitted->hostName)
                            : nullptr;
    waitForPictureReport();  // an older session's last picture goes before this one starts
    reporter_.event(connected);
    reporter_.clientSession(true, admitted->hostName);
    plan.attempt->reconnection = 0;

    // Why the host's messages stopped, when it was not the link ending: a payload this side
    // could not read (the session ends on it), for the log.
    std::string cause;
    bool hostEnded = false;
    {
        viewer::CursorCache cursors;
        const bool cursorOn = admitted->protocol.has(protocol::Feature::cursor);
        SessionPings pings(conn, admitted->protocol, kPingInterval, &meter->roundTrips());
        StatsTicker stats(kStatsInterval, [this, conn, meter] { reportStats(conn, *meter); });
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
            if (msg->Type == MessageType::cursorShape || msg->Type == MessageType::cursor) {
                if (cursorOn) onCursorMessage(conn, cursors, *msg);
                continue;
            }
            if (clip && clip->handle(*msg)) continue;
            if (isFileMessage(msg->Type)) {
                if (filesLink) filesLink->onMessage(std::move(*msg));
                continue;
            }
            if (!dispatchClientMessage(conn, *meter, *msg)) conn->close();
        }
        conn->close();
        if (files_) files_->detach(filesLink);
        if (clip) {
            std::lock_guard lk(mu_);
            if (clipboard_ == clip) clipboard_.reset();
        }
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
    if (newerSession) return true;
    SessionEnd end = SessionEnd::lost;
    if (requested || closed_.isSet() || plan.attempt->cancel.isSet()) end = SessionEnd::requested;
    else if (hostEnded) end = SessionEnd::byHost;
    else if (!cause.empty()) end = SessionEnd::unreadable;
    const bool again = end == SessionEnd::lost && reconnect_.enabled && !sessionPaired;
    waitForPictureReport();
    ClientEvent ended = clientEvent(ClientEventKind::disconnected,
                                    end != SessionEnd::lost ? "Disconnected"
                                    : again                ? "Connection lost — reconnecting…"
                                                           : "Connection lost",
                                    route, target);
    ended.error = std::move(cause);
    ended.end = end;
    ended.peerID = admitted->hostID;
    ended.peerName = admitted->hostName;
    if (again) {
        ended.reconnecting = true;
        ended.retryIn = std::chrono::duration_cast<std::chrono::milliseconds>(reconnectDelay(reconnect_, 1));
        // Marked before it is told, so that a Disconnect right after the line still ends it.
        markReconnecting(plan.attempt);
    }
    plan.attempt->again = again;
    reporter_.event(ended);
    reporter_.clientSession(false, "");
    return true;
}

std::optional<std::pair<std::string, std::string>> ControllerSide::changeIfActive(
    const std::shared_ptr<FramedConn>& conn, const std::function<void()>& change) {
    std::lock_guard lk(mu_);
    if (activeClient_ != conn) return std::nullopt;
    change();
    return std::pair{clientID_, clientName_};
}

void ControllerSide::onStalled(const std::shared_ptr<FramedConn>& conn, bool quiet, const AttemptPlan& plan) {
    auto host = changeIfActive(conn, [&] { stalled_ = quiet; });
    if (!host) return;
    const auto& [id, name] = *host;
    ClientEvent e = clientEvent(quiet ? ClientEventKind::stalled : ClientEventKind::resumed,
                                quiet                       ? "Waiting for " + name + "…"
                                : plan.route == Route::relay ? "Connected securely over the Internet to " + name
                                                             : "Connected securely to " + name,
                                plan.route, plan.target);
    e.peerID = id;
    e.peerName = name;
    reporter_.event(e);
}

void ControllerSide::onCursorMessage(const std::shared_ptr<FramedConn>& conn, viewer::CursorCache& cursors,
                                     const WireMessage& message) {
    CursorChanged e;
    if (message.Type == MessageType::cursorShape) {
        // Checked when it was read; parsed again here for its fields.
        auto shape = protocol::parseCursorShape(message.Frame);
        if (!shape) return;
        e.shape = cursors.define(*shape);
    } else {
        if (message.CursorID != 0) {
            if (message.CursorID < 1 || message.CursorID > protocol::kMaxCursorID) return;
            auto shape = cursors.use(message.CursorID);
            if (!shape) return;  // an id this side no longer holds: the host broke the rule
            e.shape = std::move(shape);
        }
        if (message.CursorPos) {
            const auto [x, y] = *message.CursorPos;
            if (std::llabs(x) > protocol::kMaxCursorCoordinate || std::llabs(y) > protocol::kMaxCursorCoordinate) return;
            if (!e.shape) e.shape = cursors.use(cursors.currentID());
            // A position before any shape has nothing to draw.
            if (!e.shape) return;
            e.hostPosition = std::pair{x, y};
        }
        if (!e.shape) return;
    }
    e.shapeID = cursors.currentID();
    {
        std::lock_guard lk(mu_);
        if (activeClient_ != conn) return;
    }
    reporter_.event(e);
}

void ControllerSide::reportStats(const std::shared_ptr<FramedConn>& conn, SessionMeter& meter) {
    std::int64_t width, height;
    {
        std::lock_guard lk(mu_);
        if (activeClient_ != conn) return;
        width = remoteWidth_;
        height = remoteHeight_;
    }
    reporter_.event(meter.sample(width, height));
}

std::optional<SessionStats> ControllerSide::sessionStats() const {
    std::lock_guard lk(mu_);
    if (!meter_) return std::nullopt;
    return meter_->latest();
}

bool ControllerSide::dispatchClientMessage(const std::shared_ptr<FramedConn>& conn, SessionMeter& meter,
                                           const WireMessage& message) {
    const auto& spoken = conn->sessionProtocol();
    if (message.Type == MessageType::ping) {
        answerPing(*conn, message, spoken);
        return true;
    }
    if (message.Type == MessageType::pong) {
        if (spoken.has(protocol::Feature::rtt) && meter.roundTrips().answered(message.Seq))
            meter.hostFigures(message.Quality, message.Fps);
        return true;
    }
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
            meter.pictureApplied();
            reporter_.frame(*frame);
        }
        return true;
    }
    // Only a session that turned "control" on reads it; elsewhere it decodes as unknown.
    if (message.Type == MessageType::control && message.MayControl) onControlMessage(conn, *message.MayControl);
    if (message.Type == MessageType::monitors) {
        {
            std::lock_guard lk(mu_);
            // Only a session that turned them on hears of monitors; others ignore the message.
            if (activeClient_ != conn || !monitors_) return true;
        }
        reporter_.event(MonitorsReported{message.Monitors});
        return true;
    }
    return message.Type != MessageType::disconnect;
}

void ControllerSide::onControlMessage(const std::shared_ptr<FramedConn>& conn, bool mayControl) {
    auto host = changeIfActive(conn, [&] { hostLetsControl_ = mayControl; });
    if (!host) return;
    const auto& [id, name] = *host;
    // Remembered for the address book; a host without a record here has nothing to mark.
    // Written only when it changes: a host may say it any number of times.
    if (auto record = store_.FindTrusted(id, config::DeviceRole::host); record && record->ViewOnlyByHost == mayControl)
        (void)store_.SetHostViewOnlyByHost(id, !mayControl);
    reporter_.event(ControlChanged{id, name, mayControl});
}

bool ControllerSide::hostLetsControl() const {
    std::lock_guard lk(mu_);
    return hostLetsControl_;
}

// Waits for a picture in progress by taking pictureMu_ and releasing it at once. A caller that has
// cleared activeClient_ first can then report the end, knowing that no picture of the old session
// follows, since later ones fail the check in dispatchClientMessage(). Do not call it with mu_
// held: the picture thread takes mu_ while holding pictureMu_, and the two would block each other.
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
    meter_.reset();
    hostLetsControl_ = true;
    monitors_ = false;
    view_.reset();
}

Result<bool> ControllerSide::offerClipboard(clipboard::Item item) {
    std::shared_ptr<SessionClipboard> clip;
    {
        std::lock_guard lk(mu_);
        if (!activeClient_) return fail("not connected");
        clip = clipboard_;
    }
    if (!clip) return fail("the remote computer does not share a clipboard");
    return clip->offer(std::move(item));
}

void ControllerSide::setClipboardSharing(bool on) {
    std::lock_guard lk(mu_);
    clipboardSharing_ = on;
    if (clipboard_) clipboard_->setSharing(on);
}

Status ControllerSide::chooseMonitor(std::string_view id) {
    if (!protocol::validMonitorChoice(id)) return fail("no such monitor");
    std::shared_ptr<FramedConn> conn;
    {
        std::lock_guard lk(mu_);
        conn = activeClient_;
        if (conn && !monitors_) return fail("the remote computer shows one screen only");
    }
    if (!conn) return fail("not connected");
    WireMessage m;
    m.Type = MessageType::monitor;
    m.Monitor = std::string(id);
    return conn->send(m);
}

Status ControllerSide::sendInput(const protocol::InputEvent& event) {
    std::shared_ptr<FramedConn> conn;
    {
        std::lock_guard lk(mu_);
        conn = activeClient_;
        // Input for a host that does not answer would land all at once when it wakes.
        if (conn && stalled_) return fail("the remote computer is not answering; input was dropped");
        // The host would drop it anyway; nothing goes out.
        if (conn && !hostLetsControl_) return fail(clientName_ + " lets you view only; input was dropped");
    }
    if (!conn) return fail("not connected");
    auto sanitized = input::sanitizeInput(event, input::kInputSpace, input::kInputSpace);
    if (!sanitized) return fail("input event carried nothing to apply");
    // A host without "text" receives exactly the events it knows.
    if (!conn->sessionProtocol().has(protocol::Feature::text)) {
        if (sanitized->Kind == protocol::InputKind::text) return fail("the remote computer cannot take typed text");
        sanitized->Scan = 0;
    }
    WireMessage m;
    m.Type = MessageType::input;
    m.Input = *sanitized;
    return conn->send(m);
}

bool ControllerSide::sessionHas(protocol::Feature feature) {
    std::lock_guard lk(mu_);
    return activeClient_ && activeClient_->sessionProtocol().has(feature);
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
    reporter_.clientSession(false, "");
    ClientEvent ended = clientEvent(ClientEventKind::disconnected, "Disconnected", Route::lan, "");
    ended.end = SessionEnd::requested;
    reporter_.event(ended);
}

std::pair<std::string, std::string> ControllerSide::activeRemote() const {
    // ID and name are read under one lock, so they belong to the same session; both are empty when
    // none is active.
    std::lock_guard lk(mu_);
    return {clientID_, clientName_};
}

void ControllerSide::closeAttempts() {
    std::set<std::shared_ptr<AttemptState>> attempts;
    {
        std::lock_guard lk(mu_);
        attempts = attempts_;
    }
    for (auto& attempt : attempts) attempt->cancel.set();
}

}  // namespace brindle::engine
