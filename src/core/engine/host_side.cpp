/*
 * Takes a network stream from accept to the end of its session and reports the stages on the way.
 * LAN streams arrive through the accept loop and others through handleIncoming(); both pass the
 * same gate, and then TLS, handshake, admission and the session run in turn on one task. listener_
 * and sessions_ are shared between tasks under mu_, which is released before messages are sent or
 * events built, because event() locks it again and a std::mutex is not recursive. revokeMu_
 * separately orders the storing of a controller's record against its revocation. The setters for
 * relay, clipboard, files and asking write plain fields that are read without a lock, so they have
 * to run before listening starts.
 */
#include "core/engine/host_side.h"

#include <algorithm>
#include <vector>

#include "core/base/text.h"
#include "core/config/relay_address.h"
#include "core/engine/address.h"
#include "core/engine/host_handshake.h"
#include "core/engine/host_session.h"
#include "core/identity/identity.h"
#include "core/identity/pake_pairing.h"
#include "core/net/forwarding_stream.h"

namespace brindle::engine {

using protocol::MessageType;
using protocol::WireMessage;
using transport::FramedConn;

namespace {

// Passed to the "disconnect" sends in admit() and endSessions(). Those go out one after another,
// so with three sessions the waits can add up to 6 seconds.
constexpr auto kDisplacedDisconnectWait = std::chrono::seconds(2);

}  // namespace

// The store, reporter, task group, network, pair code keeper and closed signal are kept as
// references and must outlive this object. Spawned tasks capture `this`, so the object must in
// turn outlive them.
HostSide::HostSide(config::ConfigStore& store, const Reporter& reporter, TaskGroup& tasks, net::Network& network,
                   std::shared_ptr<host::HostMedia> media, std::function<void(int)> openFirewall,
                   PairCodeKeeper& pairCode, OneShot& closed, ProtocolOffer protocol)
    : store_(store),
      reporter_(reporter),
      tasks_(tasks),
      network_(network),
      media_(std::move(media)),
      openFirewall_(std::move(openFirewall)),
      pairCode_(pairCode),
      closed_(closed),
      protocol_(protocol),
      desk_(reporter) {}

// Must not be called with mu_ held, since it locks it. The store and the relay are asked before
// the lock, so their code does not run under it.
HostEvent HostSide::event(HostEventKind kind, std::string text) const {
    HostEvent e;
    e.kind = kind;
    e.text = std::move(text);
    config::AppConfig snap = store_.Snapshot();
    e.relay = relay_ ? relay_->state() : RelayHosting::notConfigured;
    std::lock_guard lk(mu_);
    e.listening = listener_ != nullptr;
    // While listening this is the port asked for, otherwise the stored one. With 7000 asked for
    // and a loopback fallback bound to 50123, the event carries port 7000, localOnly true and
    // boundPort 50123.
    e.port = listener_ ? listener_->requestedPort() : static_cast<int>(snap.ListenPort);
    e.localOnly = listener_ && listener_->localOnly();
    e.boundPort = listener_ ? listener_->boundPort() : 0;
    e.sessions = static_cast<int>(sessions_.size());
    return e;
}

// --- listening -----------------------------------------------------------------------------

Status HostSide::startListener(int port, const std::string& bindHost) {
    // Port 0 is refused too, so a caller cannot ask for "any free port" here: 1 and 65535 pass, 0
    // and 65536 fail.
    if (port < 1 || port > 65535) return fail("listen port must be between 1 and 65535");
    if (closed_.isSet()) return fail("the remote engine is closed");
    std::shared_ptr<LanListener> l;
    {
        // Held across both the check and the open, so two calls at once cannot open two listeners.
        std::lock_guard lk(mu_);
        // A second start succeeds without changing anything; its port and bindHost are ignored
        // while a listener exists.
        if (listener_) return ok();
        auto opened = LanListener::open(network_, bindHost, port, store_.Identity(),
                                        protocol::applicationProtocols(protocol_.newest));
        if (!opened) return fail(opened.error());
        // The local copy is for the accept task, because stopListener() may empty listener_ before
        // that task runs.
        l = listener_ = std::move(*opened);
    }
    // The listener runs on the port even when it cannot be remembered.
    (void)store_.SetListenPort(port);
    // A failed open has returned by now, so the hook runs only once a listener exists. It gets the
    // requested port, not the bound one.
    if (openFirewall_) openFirewall_(port);
    HostEvent started = event(HostEventKind::listening, "");
    // A RelayURL of nothing but white space counts as not configured.
    if (trimSpace(store_.Snapshot().RelayURL).empty()) {
        started.text = lanReadyText(port, "");
    } else {
        started.text = "Connecting this computer to the Internet relay…";
        // relay_->start() comes further down, so the state event() read is from before it; it is
        // set here to match the text.
        started.relay = RelayHosting::connecting;
    }
    // Reported before the accept task is spawned, so this event comes ahead of those of the
    // connections that task accepts.
    reporter_.event(started);
    tasks_.spawn([this, l] { acceptLoop(l); });
    if (relay_)
        relay_->start();
    else
        announceListeningStatus("");
    return ok();
}

// Closing the connections makes each session's receive loop end, and its own task then removes it
// from sessions_. The peers get no "disconnect" message here, unlike in endSessions(). Calling
// this while already off still posts the "stopped" event.
void HostSide::stopListener() {
    if (relay_) relay_->stop();
    std::shared_ptr<LanListener> l;
    std::vector<std::shared_ptr<FramedConn>> sessions;
    {
        // Emptying listener_ and copying the sessions under one lock leaves no gap: a session
        // admitted earlier is in the copy, and one that comes later is refused by admit() because
        // listener_ is null.
        std::lock_guard lk(mu_);
        l = std::exchange(listener_, nullptr);
        for (auto& [conn, _] : sessions_) sessions.push_back(conn);
    }
    if (l) l->close();
    for (auto& s : sessions) s->close();
    // A handshake still running would otherwise admit a controller after connections went off.
    desk_.withdraw();
    gate_.closeAll();
    // Built after listener_ was emptied, so it says not listening and carries the stored port. Its
    // session count may still be above zero, as the closed sessions remove themselves on their own
    // tasks.
    reporter_.event(event(HostEventKind::stopped, "Connections are off"));
}

void HostSide::restartRelay() {
    // While connections are off a restart does nothing, so it cannot switch relay hosting on by
    // itself.
    if (!relay_ || !isListening()) return;
    relay_->stop();
    // Connections may have gone off meanwhile; then hosting stays stopped.
    if (isListening()) relay_->start();
}

// The answer may be out of date as soon as the lock is released, which is why admit() looks at
// listener_ again under mu_.
bool HostSide::isListening() const {
    std::lock_guard lk(mu_);
    return listener_ != nullptr;
}

int HostSide::boundPort() const {
    std::lock_guard lk(mu_);
    return listener_ ? listener_->boundPort() : 0;
}

void HostSide::announceListeningStatus(std::string_view note) {
    // readyText() has released mu_ before event() takes it; neither may be called with it held.
    reporter_.event(event(HostEventKind::listening, readyText(note)));
}

void HostSide::reportRelay(HostEventKind kind, std::string text) { reporter_.event(event(kind, std::move(text))); }

// A configured relay URL decides the wording, not the relay's current state. A note takes the
// place of "waiting for a trusted device" and moves ahead of the ID: "remote session ended" with
// ID 42 gives "Ready on the Internet • remote session ended • ID 42".
std::string HostSide::readyText(std::string_view note) const {
    config::AppConfig snap = store_.Snapshot();
    std::string text;
    if (!trimSpace(snap.RelayURL).empty()) {
        if (note.empty())
            text = "Ready on the Internet • ID " + snap.DeviceID + " • waiting for a trusted device";
        else
            text = "Ready on the Internet • " + std::string(note) + " • ID " + snap.DeviceID;
    } else {
        text = lanReadyText(static_cast<int>(snap.ListenPort), note);
    }
    return text;
}

// Locks mu_, so it must be called without it. Asked for port 7000 but bound to 50123 on loopback,
// with no note, it gives "Ready only on this computer (port 50123; port 7000 is in use) • Internet
// relay not configured".
std::string HostSide::lanReadyText(int port, std::string_view note) const {
    const std::string tail = note.empty() ? std::string("Internet relay not configured") : std::string(note);
    {
        std::lock_guard lk(mu_);
        // The port named would be a lie: nobody on the network can reach it.
        if (listener_ && listener_->localOnly())
            return "Ready only on this computer (port " + std::to_string(listener_->boundPort()) + "; port " +
                   std::to_string(port) + " is in use) • " + tail;
    }
    return "Ready on this network (port " + std::to_string(port) + ") • " + tail;
}

void HostSide::acceptLoop(std::shared_ptr<LanListener> l) {
    Error ended = l->acceptLoop([this](std::unique_ptr<net::Stream> conn) {
        auto stream = std::shared_ptr<net::Stream>(std::move(conn));
        // Bounded here, before a task exists for it: a flood costs no threads.
        auto ticket = enterGate(stream);
        // enterGate() has already closed and reported the stream; returning just lets the loop go
        // on to the next one.
        if (!ticket) return;
        tasks_.spawn([this, stream = std::move(stream), ticket = std::move(ticket)]() mutable {
            runIncoming(std::move(stream), std::move(ticket));
        });
    });
    bool current;
    {
        std::lock_guard lk(mu_);
        // False after connections went off (listener_ is null) and also after they came on again
        // (listener_ is another object). In both cases the end was asked for, so no failure is
        // reported.
        current = listener_ == l;
    }
    if (!current || ended.isClosed()) return;
    HostEvent e = event(HostEventKind::listenerFailed, "Listener stopped: " + ended.message());
    e.error = ended.message();
    reporter_.event(e);
}

// --- one incoming connection ---------------------------------------------------------------

std::shared_ptr<HandshakeGate::Ticket> HostSide::enterGate(std::shared_ptr<net::Stream>& stream) {
    // Read first because the refusal below empties `stream` before it reports the address.
    const std::string remoteAddress = stream->remoteAddress();
    auto ticket = gate_.enter(remoteHost(remoteAddress), stream);
    if (!ticket) {
        stream->close();  // over the bound: no reply
        stream.reset();   // its socket is gone before anyone hears of the end
        reporter_.event(HandshakeEnded{remoteAddress, false, "too many connections in their handshake"});
        return nullptr;
    }
    return std::make_shared<HandshakeGate::Ticket>(std::move(*ticket));
}

// Runs on the caller's task and blocks it for the whole session. These connections share the gate,
// and so its bounds, with those of the LAN listener.
bool HostSide::handleIncoming(std::unique_ptr<net::Stream> connection, Route route) {
    if (!connection) return false;
    auto stream = std::shared_ptr<net::Stream>(std::move(connection));
    auto ticket = enterGate(stream);
    return ticket && runIncoming(std::move(stream), std::move(ticket), route);
}

// `raw` stays here as a handle on the socket while the TLS layer works through a ForwardingStream
// over it, so the socket can be closed at any stage. A connection that fails reports
// HandshakeEnded with its reason; an admitted one reports it before its session begins.
bool HostSide::runIncoming(std::shared_ptr<net::Stream> raw, std::shared_ptr<HandshakeGate::Ticket> ticket,
                           Route route) {
    const std::string remoteAddress = raw->remoteAddress();
    raw->setKeepAlive(net::kSessionKeepAlive);
    std::shared_ptr<FramedConn> conn;
    // Hands `admitted` back so that a failing step can report and return in one statement.
    // `reason` is taken by value, so a text made from an error survives the releases below.
    auto ended = [&](bool admitted, std::string reason) {
        if (!admitted) {
            // Every holder lets go first, so the socket is closed by the time the end is told.
            conn.reset();
            ticket.reset();
            raw.reset();
        }
        reporter_.event(HandshakeEnded{remoteAddress, admitted, std::move(reason)});
        return admitted;
    };
    std::optional<HostAdmission> who;
    {
        const HandshakeLimits limits = gate_.limits();
        // One deadline for the handshake, with TLS held to the earlier of this and its own
        // timeout: with 10 s for TLS and 30 s to admit, TLS has 10 s; with 40 s for TLS it is cut
        // off at the 30 s mark. A question to the user gets a separate wait, askTimeout.
        const Clock::time_point admitBy = Clock::now() + limits.admitTimeout;
        std::shared_ptr<net::TlsServerContext> tls;
        {
            std::lock_guard lk(mu_);
            if (listener_) tls = listener_->tls();
        }
        // With no listener there is no shared TLS context, so one is made for this connection. The
        // handshake can then run, but admit() still refuses unless connections have come on by
        // that time.
        if (!tls) {
            config::LocalIdentity id = store_.Identity();
            auto made = net::TlsServerContext::create(
                {id.certificate.chain, id.privateKey, protocol::applicationProtocols(protocol_.newest)});
            if (!made) {
                raw->close();
                return ended(false, "TLS set-up failed: " + made.error().message());
            }
            tls = *made;
        }
        auto secured = tls->handshake(std::make_unique<net::ForwardingStream>(raw),
                                      std::min(Clock::now() + limits.tlsTimeout, admitBy));
        if (!secured) {
            raw->close();
            return ended(false, "TLS handshake failed: " + secured.error().message());
        }
        // A peer that negotiated no tag known here is taken as v1.
        const auto version = protocol::protocolFromTag((*secured)->negotiatedProtocol()).value_or(protocol::ProtocolVersion::v1);
        // Both ends of a TLS connection derive the same bytes here and another connection yields
        // different ones, so the handshake can bind pairing to this connection. They must be taken
        // before the TLS stream is moved into the FramedConn.
        auto binding = (*secured)->exportKeyingMaterial(identity::kPakeExporterLabel, identity::kPakeChannelBindingSize);
        if (!binding) {
            (*secured)->close();
            raw->close();
            return ended(false, "TLS exporter failed: " + binding.error().message());
        }
        conn = FramedConn::create(std::move(*secured));
        // This limit holds during the handshake; runHostSession() replaces it with
        // kSessionMessageLimit, 8 * 1024 * 1024 = 8388608 bytes, once the controller is admitted.
        conn->setReceiveLimit(limits.messageLimit);
        // Filled by position, so the order must match the struct's members. Without media the
        // screen size is given as 0 by 0.
        HostHandshakeEnv env{store_,
                             pairCode_,
                             reporter_,
                             [m = media_] {
                                 return m ? m->screenSize() : std::pair<std::int64_t, std::int64_t>{0, 0};
                             },
                             limits.helloTimeout,
                             admitBy,
                             version,
                             protocol_.features,
                             std::move(*binding),
                             protocol_.requireSecurePairing,
                             [this, wait = limits.askTimeout](const std::string& id, const std::string& name) {
                                 return admitTrusted(id, name, wait);
                             },
                             [this](const config::TrustedDevice& record, bool asTrusted) {
                                 return recordController(record, asTrusted);
                             }};
        auto admitted = runHostHandshake(*conn, remoteAddress, env);
        if (!admitted) {
            raw->close();
            return ended(false, admitted.error().message());
        }
        who = std::move(*admitted);
    }
    // Out of the gate: admitted sessions do not count against the handshake bounds.
    ticket.reset();

    // A controller without a record (none could be stored) controls, as before the setting.
    const auto record = store_.FindTrusted(who->controllerID, config::DeviceRole::controller);
    auto control = std::make_shared<SessionControl>(
        !record || record->MayControl,
        [this, id = who->controllerID, name = who->controllerName] {
            // droppedInput_ counts for the whole host, so the number reported includes drops from
            // other sessions.
            reporter_.event(InputDropped{id, name, droppedInput_.value()});
        },
        droppedInput_);
    // The entry in sessions_ shares this SessionControl with the running session, which is how
    // setMayControl() reaches its input.
    Session session{who->controllerID, who->controllerName, who->asTrusted, who->protocol, control};
    // Once this succeeds the session is listed and stopListener(), endSessions() and
    // setMayControl() can reach it. From then on the way out has to go through endSession(), or
    // the entry would stay.
    if (auto refused = admit(conn, session)) {
        conn->close();
        raw->close();
        return ended(false, std::move(*refused));
    }
    // A change of the setting while this session was being admitted found no session to apply
    // to: read it again now that the session is listed.
    if (const auto now = store_.FindTrusted(who->controllerID, config::DeviceRole::controller))
        (void)control->setAllowed(now->MayControl);
    (void)ended(true, "");
    // Ready before the session is told, so a copy right after it is shared.
    auto clip = startClipboard(conn, session);
    // Before the session is told, so files can be sent as soon as it is.
    auto filesLink = files_ ? files_->attach(FileSide::toController, conn, who->protocol, session.controllerID,
                                             session.controllerName)
                            : nullptr;
    // Built after admit(), so the session count includes this one. A session being displaced
    // counts until its own task has removed it, so a takeover may show 2.
    HostEvent started = event(HostEventKind::sessionStarted, "Connected: " + session.controllerName);
    started.peerID = session.controllerID;
    started.peerName = session.controllerName;
    started.route = route;
    started.peerAddress = remoteAddress;
    started.protocol = who->protocol;
    reporter_.event(started);

    conn->setProtocol(who->protocol);
    // Blocks until the session is over. The pointers passed are borrowed from owners that live
    // past the call. The capture callback is run by the frame task, which may outlast this
    // function, so it captures `this` and no locals.
    runHostSession(conn, who->protocol, media_.get(), tasks_, [this](const Error& e) {
        HostEvent failed = event(HostEventKind::captureFailed, "Screen capture failed: " + e.message());
        failed.error = e.message();
        reporter_.event(failed);
    }, control.get(), kPingInterval, clip.get(), filesLink.get());
    // Undone only now because the receive loop used both links through plain pointers.
    if (files_) files_->detach(filesLink);
    if (clip && clipboard_) clipboard_->detach(clip);
    clip.reset();
    raw->close();
    endSession(conn, session);
    // The result says that the controller was admitted, not how its session ended.
    return true;
}

void HostSide::setClipboard(std::shared_ptr<clipboard::Clipboard> local) {
    // A null clipboard leaves clipboard_ unset; sessions with the feature on then get a
    // SessionClipboard with sharing off.
    if (local) clipboard_ = std::make_shared<HostClipboard>(std::move(local));
}

std::shared_ptr<SessionClipboard> HostSide::startClipboard(const std::shared_ptr<FramedConn>& conn, const Session& who) {
    // Null means the session did not turn the feature on. With sharing off in the settings the
    // object is still made, with its sharing flag false. Size limit and flag are read once, when
    // the session starts.
    if (!who.protocol.has(protocol::Feature::clipboard)) return nullptr;
    const auto cfg = store_.Snapshot();
    auto local = clipboard_;
    auto clip = std::make_shared<SessionClipboard>(
        conn, true, who.controllerName, reporter_, cfg.ClipboardMaxBytes, local && cfg.ShareClipboard,
        [local](const clipboard::Item& item) {
            if (local) local->own(item);
        });
    if (local) local->attach(clip);
    return clip;
}

// Returns nothing on success and the reason on refusal.
std::optional<std::string> HostSide::admit(const std::shared_ptr<FramedConn>& conn, const Session& who) {
    std::vector<std::shared_ptr<FramedConn>> displaced;
    {
        std::lock_guard lk(mu_);
        // Connections went off while this one finished its handshake.
        if (!listener_ || closed_.isSet()) return "connections went off during the handshake";
        // Checked under mu_: a revocation removes the record before it looks for sessions here.
        if (who.asTrusted && !store_.FindTrusted(who.controllerID, config::DeviceRole::controller))
            return "revoked during the handshake";
        // Collected before the new entry goes in, so the new connection is not among those to
        // close.
        for (auto& [old, _] : sessions_) displaced.push_back(old);
        sessions_[conn] = who;
    }
    // The new session is already listed here, so when an older one ends, endSession() finds
    // sessions_ not empty and posts no "ended" event over it. Sending outside mu_ keeps a slow old
    // peer from blocking the other users of the lock.
    for (auto& old : displaced) {
        (void)old->send(protocol::messageOfType(MessageType::disconnect), kDisplacedDisconnectWait);
        old->close();
    }
    return std::nullopt;
}

std::optional<std::string> HostSide::admitTrusted(const std::string& id, const std::string& name,
                                                  Clock::duration wait) {
    // Returning nothing lets the controller in, a text refuses it. If either the engine's switch
    // or the user's setting is off, nobody is asked.
    if (!asksUser_ || !store_.Snapshot().AskBeforeTrustedConnects) return std::nullopt;
    // Nobody is asked about a connection that cannot be admitted any more.
    if (!isListening()) return std::string(kAdmissionDeniedText);
    // Holds up this connection's handshake task until the question is settled. A withdrawn
    // question, as after stopListener() or a revocation, gives the same text as a denial.
    switch (desk_.ask(id, name, Clock::now() + wait, closed_)) {
        case AdmissionOutcome::accepted:
            // Revoked while the question was open: as any controller without a record.
            if (!store_.FindTrusted(id, config::DeviceRole::controller))
                return "This device is not trusted. Use the current pairing code.";
            return std::nullopt;
        case AdmissionOutcome::timedOut:
            return std::string(kAdmissionTimedOutText);
        case AdmissionOutcome::denied:
        case AdmissionOutcome::withdrawn:
            break;
    }
    return std::string(kAdmissionDeniedText);
}

bool HostSide::recordController(const config::TrustedDevice& record, bool asTrusted) {
    bool saved;
    {
        // Makes the look-up and the write one step. Otherwise a revocation could remove the record
        // between the two, and the write would put it back.
        std::lock_guard lk(revokeMu_);
        if (asTrusted && !store_.FindTrusted(record.ID, config::DeviceRole::controller)) return false;
        saved = static_cast<bool>(store_.UpsertTrusted(record));
    }
    // A record that cannot be saved does not end the session; it only goes unannounced.
    if (saved) reporter_.trustedChanged();
    return true;
}

// An empty ID matches every session. The call does not wait for the sessions to finish; their own
// tasks remove them from sessions_.
void HostSide::endSessions(std::string_view controllerID) {
    std::vector<std::shared_ptr<FramedConn>> ending;
    {
        std::lock_guard lk(mu_);
        for (auto& [conn, who] : sessions_)
            if (controllerID.empty() || who.controllerID == controllerID) ending.push_back(conn);
    }
    for (auto& conn : ending) {
        (void)conn->send(protocol::messageOfType(MessageType::disconnect), kDisplacedDisconnectWait);
        conn->close();
    }
}

Status HostSide::setMayControl(const std::string& controllerID, bool allowed) {
    if (controllerID.empty()) return fail("no device to change");
    // Stored before sessions_ is searched. A controller being admitted is then either found below
    // or reads the new value itself after it is listed; in the other order it could miss the
    // change.
    Status saved = store_.SetMayControl(controllerID, allowed);
    // Applied to what runs now even when the file could not be written.
    std::vector<std::pair<std::shared_ptr<FramedConn>, Session>> running;
    {
        std::lock_guard lk(mu_);
        // The copied entry shares ownership of the control, so it stays valid if the session ends
        // meanwhile.
        for (auto& [conn, who] : sessions_)
            if (who.controllerID == controllerID) running.emplace_back(conn, who);
    }
    for (auto& [conn, who] : running)
        if (who.control->setAllowed(allowed)) who.control->announce(*conn, who.protocol);
    reporter_.trustedChanged();
    return saved;
}

Status HostSide::revokeController(const std::string& controllerID) {
    if (controllerID.empty()) return fail("no device to remove");
    Status removed = ok();
    {
        // Released before the steps below, so waiting on a slow peer in endSessions() does not
        // hold up recordController() for other controllers.
        std::lock_guard lk(revokeMu_);
        removed = store_.RevokeTrusted(controllerID, config::DeviceRole::controller);
    }
    // Taken back in memory even when the file could not be written: end what it runs now.
    desk_.withdraw(controllerID);
    // Comes after the record is gone: a trusted controller not yet listed is then refused by the
    // look-up in admit(), and one already listed is found here.
    endSessions(controllerID);
    reporter_.trustedChanged();
    return removed;
}

void HostSide::endSession(const std::shared_ptr<FramedConn>& conn, const Session& who) {
    bool noneLeft, listening;
    {
        // Both answers come from the same moment as the removal. When B displaced A, A's end still
        // finds B and stays silent; B's end leaves the map empty and is reported.
        std::lock_guard lk(mu_);
        sessions_.erase(conn);
        noneLeft = sessions_.empty();
        listening = listener_ != nullptr;
    }
    // A displaced session must not overwrite the status of the one that replaced it.
    if (!noneLeft) return;
    HostEvent e = event(HostEventKind::sessionEnded,
                        listening ? readyText("remote session ended") : std::string("Connections are off"));
    e.peerID = who.controllerID;
    e.peerName = who.controllerName;
    reporter_.event(e);
}

}  // namespace brindle::engine
