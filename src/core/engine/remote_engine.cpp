#include "core/engine/remote_engine.h"

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/config/relay_address.h"
#include "core/crypto/crypto.h"
#include "core/engine/address.h"
#include "core/identity/identity.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

constexpr auto kDialDeadline = 12s;
constexpr auto kChallengeDeadline = 20s;
constexpr auto kDisplacedDisconnectWait = 2s;
constexpr auto kAcceptRetryPause = 100ms;
constexpr std::size_t kSessionMessageLimit = 8 * 1024 * 1024;

// Lets the engine close a stream that a handshake task owns: the task gets a forwarding
// stream, the engine keeps the shared original.
class SharedStream final : public net::Stream {
public:
    explicit SharedStream(std::shared_ptr<net::Stream> s) : s_(std::move(s)) {}
    Result<std::size_t> read(std::span<std::uint8_t> buf) override { return s_->read(buf); }
    Status write(ByteView data) override { return s_->write(data); }
    void setReadDeadline(net::Deadline d) override { s_->setReadDeadline(d); }
    void setWriteDeadline(net::Deadline d) override { s_->setWriteDeadline(d); }
    void close() override { s_->close(); }
    std::string remoteAddress() const override { return s_->remoteAddress(); }
    void setNoDelay(bool on) override { s_->setNoDelay(on); }

private:
    std::shared_ptr<net::Stream> s_;
};

WireMessage rejectMessage(std::string text) {
    WireMessage m;
    m.Type = "auth";
    m.Error = std::move(text);
    return m;
}

WireMessage disconnectMessage() {
    WireMessage m;
    m.Type = "disconnect";
    return m;
}

}  // namespace

// --- creation and pairing code ---------------------------------------------------------------

RemoteEngine::RemoteEngine(ConfigStore& store, EngineCallbacks callbacks, EngineDeps deps)
    : store_(store), callbacks_(std::move(callbacks)), deps_(std::move(deps)) {}

Result<std::unique_ptr<RemoteEngine>> RemoteEngine::NewRemoteEngine(ConfigStore& store, EngineCallbacks callbacks,
                                                                    EngineDeps deps) {
    if (!deps.network) return fail("no network is available");
    std::unique_ptr<RemoteEngine> engine(new RemoteEngine(store, std::move(callbacks), std::move(deps)));
    if (auto code = engine->GeneratePairCode(); !code) return fail(code.error());
    engine->tasks_.spawn([e = engine.get()] { e->pairCodeMaintenance(); });
    return engine;
}

RemoteEngine::~RemoteEngine() {
    Close();
    tasks_.joinAll();
}

void RemoteEngine::status(std::string_view role, std::string text) const {
    if (callbacks_.Status) callbacks_.Status(std::string(role), std::move(text));
}

Result<PairCodeInfo> RemoteEngine::GeneratePairCode() {
    auto code = randomPairCode();
    if (!code) return fail(code.error());
    SystemTime expires = pairingCodeValidUntil();
    {
        std::unique_lock lk(pairMu_);
        pairCode_ = *code;
        pairExpires_ = expires;
    }
    PairCodeInfo info{formatPairCode(*code), expires};
    if (callbacks_.PairCode) callbacks_.PairCode(info.display, info.expires);
    return info;
}

std::pair<std::string, bool> RemoteEngine::currentPairCode() const {
    std::shared_lock lk(pairMu_);
    return {pairCode_, !pairCode_.empty() && std::chrono::system_clock::now() < pairExpires_};
}

bool RemoteEngine::consumePairCode(std::string_view code) {
    auto next = randomPairCode();
    SystemTime expires = pairingCodeValidUntil();
    {
        std::unique_lock lk(pairMu_);
        if (code.empty() || pairCode_ != code) return false;
        // Without a fresh code, publish none rather than let this one admit twice.
        pairCode_ = next ? *next : std::string();
        pairExpires_ = expires;
    }
    if (next && callbacks_.PairCode) callbacks_.PairCode(formatPairCode(*next), expires);
    return true;
}

void RemoteEngine::pairCodeMaintenance() {
    for (;;) {
        if (waitAny({&closed_}, Clock::now() + kPairMaintenanceTick) == 0) return;
        bool expired;
        {
            std::shared_lock lk(pairMu_);
            expired = std::chrono::system_clock::now() > pairExpires_;
        }
        if (expired) (void)GeneratePairCode();
    }
}

// --- listening -------------------------------------------------------------------------------

Status RemoteEngine::StartListener(int port) {
    if (port < 1 || port > 65535) return fail("listen port must be between 1 and 65535");
    if (closed_.isSet()) return fail("the remote engine is closed");
    std::shared_ptr<Listening> l;
    {
        std::lock_guard lk(mu_);
        if (listening_) return ok();
        Identity id = store_.identity();
        auto tls = net::TlsServerContext::create({id.certificate.chain, id.privateKey, std::string(kProtocolTag)});
        if (!tls) return fail(tls.error());
        auto listener = deps_.network->listen("", port);
        if (!listener) {
            // Keep the engine usable on this machine even when the port is taken.
            listener = deps_.network->listen("127.0.0.1", 0);
            if (!listener) return fail(listener.error());
        }
        l = std::make_shared<Listening>();
        l->listener = std::move(*listener);
        l->tls = std::move(*tls);
        l->requestedPort = port;
        l->generation = ++listenGeneration_;
        listening_ = l;
    }
    (void)store_.SetListenPort(port);
    std::string relay(trimSpace(store_.Snapshot().RelayURL));
    if (!relay.empty())
        status("host", "Connecting this computer to the Internet relay…");
    else
        status("host", "Ready on this network (port " + std::to_string(port) + ") • Internet relay not configured");
    tasks_.spawn([this, l] { acceptLoop(l); });

    // Hosting through the relay arrives with the relay client.
    if (relay.empty()) {
        announceListeningStatus("");
    } else if (!normalizeRelayURL(relay)) {
        status("host", "Internet relay setting is invalid");
    } else {
        status("host", "Ready on this network (port " + std::to_string(port) +
                           ") • Internet relay is not supported by this version");
    }
    return ok();
}

void RemoteEngine::StopListener() {
    std::shared_ptr<Listening> l;
    std::set<std::shared_ptr<FramedConn>> sessions;
    std::vector<std::shared_ptr<net::Stream>> handshakes;
    {
        std::lock_guard lk(mu_);
        l = std::exchange(listening_, nullptr);
        sessions = hostSessions_;
        for (auto& [id, p] : pending_) handshakes.push_back(p.stream);
    }
    if (l) {
        l->stopped.set();
        l->listener->close();
    }
    for (auto& s : sessions) s->close();
    // A handshake still running would otherwise admit a controller after connections went off.
    for (auto& s : handshakes) s->close();
    status("host", "Connections are off");
}

bool RemoteEngine::IsListening() const {
    std::lock_guard lk(mu_);
    return listening_ != nullptr;
}

int RemoteEngine::boundPort() const {
    std::lock_guard lk(mu_);
    return listening_ ? listening_->listener->port() : 0;
}

void RemoteEngine::announceListeningStatus(std::string_view note) {
    AppConfig snap = store_.Snapshot();
    if (!trimSpace(snap.RelayURL).empty()) {
        if (note.empty())
            status("host", "Ready on the Internet • ID " + snap.DeviceID + " • waiting for a trusted device");
        else
            status("host", "Ready on the Internet • " + std::string(note) + " • ID " + snap.DeviceID);
    } else {
        std::string port = std::to_string(snap.ListenPort);
        if (note.empty())
            status("host", "Ready on this network (port " + port + ") • Internet relay not configured");
        else
            status("host", "Ready on this network (port " + port + ") • " + std::string(note));
    }
}

void RemoteEngine::acceptLoop(std::shared_ptr<Listening> l) {
    for (;;) {
        auto conn = l->listener->accept();
        if (conn) {
            auto stream = std::shared_ptr<net::Stream>(std::move(*conn));
            tasks_.spawn([this, stream]() mutable { handleIncoming(std::make_unique<SharedStream>(stream)); });
            continue;
        }
        if (conn.error().code() == ErrorCode::temporary && !l->stopped.isSet()) {
            // Out of descriptors or an aborted connection: wait a moment and go on.
            if (waitAny({&l->stopped}, Clock::now() + kAcceptRetryPause) == 0) return;
            continue;
        }
        bool current;
        {
            std::lock_guard lk(mu_);
            current = listening_ == l;
        }
        if (current) status("host", "Listener stopped: " + conn.error().message());
        return;
    }
}

bool RemoteEngine::admitPending(const std::string& host, std::uint64_t& id, std::shared_ptr<net::Stream> stream) {
    std::lock_guard lk(mu_);
    if (closed_.isSet()) return false;
    int sameHost = 0;
    for (auto& [_, p] : pending_) sameHost += p.host == host;
    if (static_cast<int>(pending_.size()) >= limits_.total || sameHost >= limits_.perAddress) return false;
    id = ++nextPendingID_;
    pending_[id] = Pending{host, std::move(stream)};
    return true;
}

void RemoteEngine::releasePending(std::uint64_t id) {
    std::lock_guard lk(mu_);
    pending_.erase(id);
}

void RemoteEngine::handleIncoming(std::unique_ptr<net::Stream> connection) {
    if (!connection) return;
    auto raw = std::shared_ptr<net::Stream>(std::move(connection));
    std::string remoteAddress = raw->remoteAddress();
    std::uint64_t pendingID = 0;
    if (!admitPending(remoteHost(remoteAddress), pendingID, raw)) {
        raw->close();  // over the bound: no reply
        return;
    }
    std::shared_ptr<net::TlsServerContext> tls;
    {
        std::lock_guard lk(mu_);
        if (listening_) tls = listening_->tls;
    }
    if (!tls) {
        Identity id = store_.identity();
        auto made = net::TlsServerContext::create({id.certificate.chain, id.privateKey, std::string(kProtocolTag)});
        if (made) tls = *made;
    }
    std::optional<Admitted> admitted;
    if (tls) {
        auto secured = tls->handshake(std::make_unique<SharedStream>(raw), Clock::now() + limits_.tlsTimeout);
        if (secured) admitted = runHostHandshake(std::move(*secured), remoteAddress);
    }
    releasePending(pendingID);
    if (admitted) hostSession(admitted->conn, admitted->name);
    raw->close();
}

std::optional<RemoteEngine::Admitted> RemoteEngine::runHostHandshake(std::unique_ptr<net::Stream> tls,
                                                                    const std::string& remoteAddress) {
    auto conn = FramedConn::create(std::move(tls));
    conn->setReceiveLimit(limits_.messageLimit);
    auto reject = [&](std::string text) -> std::optional<Admitted> {
        (void)conn->send(rejectMessage(std::move(text)));
        conn->close();
        return std::nullopt;
    };

    Identity id = store_.identity();
    auto nonce = randomNonce();
    if (!nonce) {
        conn->close();
        return std::nullopt;
    }
    AppConfig snap = store_.Snapshot();
    WireMessage challenge;
    challenge.Type = "challenge";
    challenge.Version = std::string(kProtocolTag);
    challenge.Nonce = *nonce;
    challenge.DeviceID = snap.DeviceID;
    challenge.DeviceName = snap.DeviceName;
    challenge.PublicKey = base64UrlEncode(id.publicKey);
    challenge.CertFingerprint = fingerprintDER(id.certificate.chain.front());
    if (!conn->send(challenge)) {
        conn->close();
        return std::nullopt;
    }

    conn->setReadDeadline(Clock::now() + limits_.helloTimeout);
    auto hello = conn->receive();
    conn->setReadDeadline(std::nullopt);
    if (!hello || hello->Type != "hello" || hello->Version != kProtocolTag) return reject("Invalid connection handshake");
    auto controllerKey = decodePublicKey(hello->PublicKey);
    if (!controllerKey || deviceIDFromPublicKey(*controllerKey) != hello->DeviceID)
        return reject("Invalid device identity");
    if (!verifyTranscript(*controllerKey, hello->Signature, "client", *nonce, id.publicKey, *controllerKey))
        return reject("Device signature was rejected");

    auto record = store_.FindTrusted(hello->DeviceID, "controller");
    std::optional<PairGuard::Reservation> attempt;
    std::string code;
    bool codeValid = false;
    auto now = std::chrono::system_clock::now();
    if (!record) {
        auto reserved = pairGuard_.reserve(now);
        if (!reserved) return reject(reserved.error().message());
        attempt.emplace(std::move(*reserved));
        std::tie(code, codeValid) = currentPairCode();
    }
    auto admission = authorizeController({record, code, codeValid, *nonce, id.publicKey, hello->PublicKey,
                                          hello->Proof, *controllerKey});
    // The code admits one controller: whoever consumes it first wins, the other failed.
    if (admission && *admission == Admission::paired && !consumePairCode(code))
        admission = fail("this device is not trusted; use the current pairing code");
    if (!admission) {
        if (record) return reject("Trusted-device key mismatch");
        if (attempt->fail(now)) {
            (void)GeneratePairCode();
            return reject("Too many incorrect pairing attempts. A new pairing code was issued.");
        }
        return reject("This device is not trusted. Use the current pairing code.");
    }

    auto [width, height] = deps_.media ? deps_.media->screenSize() : std::pair<std::int64_t, std::int64_t>{0, 0};
    auto signature = signTranscript(id.privateKey, "server", *nonce, id.publicKey, *controllerKey);
    if (!signature) {
        conn->close();
        return std::nullopt;
    }
    WireMessage accept;
    accept.Type = "auth";
    accept.Version = std::string(kProtocolTag);
    accept.OK = true;
    accept.DeviceID = snap.DeviceID;
    accept.DeviceName = snap.DeviceName;
    accept.Signature = *signature;
    accept.Width = width;
    accept.Height = height;
    if (*admission == Admission::paired)
        accept.Proof = pairingProof(code, "server", *nonce, id.publicKey, *controllerKey);
    if (!conn->send(accept)) {
        conn->close();
        return std::nullopt;
    }

    std::string name = boundedName(hello->DeviceName);
    TrustedDevice controller{hello->DeviceID, name, "controller", hello->PublicKey, "", remoteHost(remoteAddress),
                             "", "", true};
    if (store_.UpsertTrusted(controller) && callbacks_.TrustedChanged) callbacks_.TrustedChanged();
    if (attempt)
        attempt->success();
    else
        pairGuard_.success();

    return Admitted{conn, name};
}

void RemoteEngine::hostSession(std::shared_ptr<FramedConn> conn, std::string controllerName) {
    std::set<std::shared_ptr<FramedConn>> displaced;
    {
        std::lock_guard lk(mu_);
        // Connections went off while this one finished its handshake.
        if (!listening_ || closed_.isSet()) {
            conn->close();
            return;
        }
        displaced = hostSessions_;
        hostSessions_.insert(conn);
    }
    for (auto& old : displaced) {
        (void)old->send(disconnectMessage(), kDisplacedDisconnectWait);
        old->close();
    }
    conn->setReceiveLimit(kSessionMessageLimit);
    status("host", "Connected: " + controllerName);

    auto stop = std::make_shared<OneShot>();
    std::shared_ptr<HostSessionMedia> media;
    if (deps_.media) media = deps_.media->startSession();
    if (media) {
        tasks_.spawn([this, conn, stop, media] {
            auto result = media->runFrameLoop(*conn, *stop);
            if (!result && !result.error().isClosed()) status("host", "Screen capture failed: " + result.error().message());
        });
    }

    for (;;) {
        auto msg = conn->receive();
        if (!msg) break;
        if (msg->Type == "disconnect") break;
        if (msg->Type != "input" || !msg->Input) continue;
        if (auto event = sanitizeInput(*msg->Input, kInputSpace, kInputSpace); event && media) media->applyInput(*event);
    }

    stop->set();
    conn->close();
    media.reset();  // the frame task may still hold it; the last owner releases held input
    bool noneLeft, listening;
    {
        std::lock_guard lk(mu_);
        hostSessions_.erase(conn);
        noneLeft = hostSessions_.empty();
        listening = listening_ != nullptr;
    }
    // A displaced session must not overwrite the status of the one that replaced it.
    if (!noneLeft) return;
    if (listening)
        announceListeningStatus("remote session ended");
    else
        status("host", "Connections are off");
}

// --- controller side -------------------------------------------------------------------------

Status RemoteEngine::ConnectTrusted(std::string_view id) {
    auto record = store_.FindTrusted(id, "host");
    if (!record) return fail("that computer is not a trusted remote yet; pair with it once first");
    std::string address = preferredReconnectAddress(record->ID, record->LastAddress, store_.Snapshot().RelayURL);
    if (address.empty()) return fail("no saved address for this trusted computer; connect to it once by its QEL-… ID");
    return Connect(address, "");
}

Status RemoteEngine::Connect(std::string_view rawAddress, std::string_view code) {
    AppConfig snap = store_.Snapshot();
    std::string address(trimSpace(rawAddress));
    if (closed_.isSet()) return fail("the remote engine is closed");
    {
        // Checked again when the handshake completes, since two attempts may run at once.
        std::lock_guard lk(mu_);
        if (activeClient_) return fail("a remote connection is already active");
    }
    if (validInternetDeviceID(address)) {
        std::string id = normalizeInternetDeviceID(address);
        std::string relay(trimSpace(snap.RelayURL));
        if (relay.empty()) return fail("this build has no Internet relay; it can only connect on the same network");
        if (auto r = normalizeRelayURL(relay); !r) return fail(r.error());
        status("client", "Connecting over the Internet to " + id + "…");
        tasks_.spawn([this] {
            status("client", "Internet connection failed: the Internet relay is not supported by this version");
        });
        return ok();
    }
    auto normalized = normalizeAddress(address, static_cast<int>(snap.ListenPort));
    if (!normalized) return fail(normalized.error());
    status("client", "Connecting directly to " + *normalized + "…");
    tasks_.spawn([this, a = *normalized, c = std::string(code)] { connectWorker(a, c); });
    return ok();
}

Result<bool> RemoteEngine::controllerTrustsHost(const WireMessage& challenge, const std::string& presentedFingerprint) {
    auto record = store_.FindTrusted(challenge.DeviceID, "host");
    if (!record) return false;
    if (record->PublicKey != challenge.PublicKey ||
        (!record->CertFingerprint.empty() && record->CertFingerprint != presentedFingerprint))
        return fail("connection blocked: trusted host identity changed");
    return true;
}

void RemoteEngine::connectWorker(std::string address, std::string code) {
    auto pinned = store_.FindTrustedByAddress(address, "host");
    auto deadline = Clock::now() + kDialDeadline;
    auto dialled = deps_.network->dial(address, deadline);
    if (!dialled) return status("client", "Connection failed: " + dialled.error().message());
    auto raw = std::shared_ptr<net::Stream>(std::move(*dialled));
    {
        std::lock_guard lk(mu_);
        if (closed_.isSet()) {
            raw->close();
            return;
        }
        dialling_.insert(raw);
    }
    struct Undial {
        RemoteEngine* e;
        std::shared_ptr<net::Stream> s;
        ~Undial() {
            std::lock_guard lk(e->mu_);
            e->dialling_.erase(s);
        }
    } undial{this, raw};

    net::TlsClientConfig tlsConfig;
    tlsConfig.applicationProtocol = std::string(kProtocolTag);
    if (pinned && !pinned->CertFingerprint.empty()) {
        tlsConfig.checkPeer = [fp = pinned->CertFingerprint](const std::vector<Bytes>& chain) -> Status {
            if (chain.size() != 1) return fail("remote certificate chain is unexpected");
            if (fingerprintDER(chain.front()) != fp)
                return fail("the remote computer certificate changed; remove and pair it again");
            return ok();
        };
    }
    auto tls = net::tlsClient(std::make_unique<SharedStream>(raw), tlsConfig, deadline);
    if (!tls) {
        raw->close();
        return status("client", "Connection failed: " + tls.error().message());
    }
    std::vector<Bytes> certificates = (*tls)->peerCertificates();
    auto conn = FramedConn::create(std::move(*tls));
    auto failWith = [&](std::string text) {
        conn->close();
        status("client", std::move(text));
    };

    conn->setReadDeadline(Clock::now() + kChallengeDeadline);
    auto challenge = conn->receive();
    conn->setReadDeadline(std::nullopt);
    if (!challenge || challenge->Type != "challenge" || challenge->Version != kProtocolTag)
        return failWith("Connection failed: invalid host handshake");
    auto hostKey = decodePublicKey(challenge->PublicKey);
    if (!hostKey || deviceIDFromPublicKey(*hostKey) != challenge->DeviceID)
        return failWith("Connection failed: invalid host identity");
    if (certificates.size() != 1) return failWith("Connection failed: missing host certificate");
    std::string fingerprint = fingerprintDER(certificates.front());
    if (fingerprint != challenge->CertFingerprint)
        return failWith("Connection failed: host certificate fingerprint mismatch");
    // Nothing signs the fingerprint, so the certificate must carry the very key the host proves.
    auto leaf = crypto::Certificate::parse(certificates.front());
    if (!leaf || !(*leaf)->isEd25519() || !crypto::constantTimeEqual((*leaf)->ed25519PublicKey(), *hostKey))
        return failWith("Connection failed: host certificate does not match its identity");
    auto trusted = controllerTrustsHost(*challenge, fingerprint);
    if (!trusted) return failWith(trusted.error().message());
    if (!*trusted && !validPairCode(code))
        return failWith("This computer is not trusted. Enter the six-digit pairing code shown on it.");

    Identity id = store_.identity();
    AppConfig snap = store_.Snapshot();
    auto signature = signTranscript(id.privateKey, "client", challenge->Nonce, *hostKey, id.publicKey);
    if (!signature) return failWith("Connection failed: " + signature.error().message());
    WireMessage hello;
    hello.Type = "hello";
    hello.Version = std::string(kProtocolTag);
    hello.DeviceID = deviceIDFromPublicKey(id.publicKey);
    hello.DeviceName = snap.DeviceName;
    hello.PublicKey = base64UrlEncode(id.publicKey);
    hello.Signature = *signature;
    if (!*trusted) hello.Proof = pairingProof(code, "client", challenge->Nonce, *hostKey, id.publicKey);
    if (auto sent = conn->send(hello); !sent) return failWith("Connection failed: " + sent.error().message());

    conn->setReadDeadline(Clock::now() + kChallengeDeadline);
    auto reply = conn->receive();
    conn->setReadDeadline(std::nullopt);
    if (!reply) return failWith("Connection failed: " + reply.error().message());
    if (reply->Type != "auth" || !reply->OK)
        return failWith("Connection rejected: " + (reply->Error.empty() ? std::string("access was rejected") : reply->Error));
    if (!verifyTranscript(*hostKey, reply->Signature, "server", challenge->Nonce, *hostKey, id.publicKey))
        return failWith("Connection failed: host signature was rejected");
    if (!*trusted && !verifyPairingProof(code, reply->Proof, "server", challenge->Nonce, *hostKey, id.publicKey))
        return failWith("Connection failed: host did not prove the pairing code");

    std::string name = boundedName(challenge->DeviceName);
    TrustedDevice host{challenge->DeviceID, name, "host", challenge->PublicKey, fingerprint, address, "", "", true};
    if (store_.UpsertTrusted(host) && callbacks_.TrustedChanged) callbacks_.TrustedChanged();

    {
        std::lock_guard lk(mu_);
        if (activeClient_ || closed_.isSet()) {
            conn->close();
            return status("client", "Another connection became active");
        }
        activeClient_ = conn;
        clientName_ = name;
        clientID_ = challenge->DeviceID;
        remoteWidth_ = reply->Width;
        remoteHeight_ = reply->Height;
    }
    status("client", "Connected securely to " + name);
    if (callbacks_.ClientConnection) callbacks_.ClientConnection(true, name);

    for (;;) {
        auto msg = conn->receive();
        if (!msg) break;
        if (!dispatchClientMessage(*msg)) conn->close();
    }

    bool newerSession;
    {
        std::lock_guard lk(mu_);
        if (activeClient_ == conn) resetViewerLocked();
        newerSession = activeClient_ != nullptr && activeClient_ != conn;
    }
    conn->close();
    // A newer session owns the status line and the session window now.
    if (newerSession) return;
    status("client", "Disconnected");
    if (callbacks_.ClientConnection) callbacks_.ClientConnection(false, "");
}

bool RemoteEngine::dispatchClientMessage(const WireMessage& message) {
    if (message.Type == "frame" || message.Type == "tiles") {
        auto frame = view_.applyMessage(message);
        if (frame && *frame) {
            {
                std::lock_guard lk(mu_);
                remoteWidth_ = (*frame)->Width;
                remoteHeight_ = (*frame)->Height;
            }
            if (callbacks_.Frame) callbacks_.Frame(*frame);
        }
        return true;
    }
    return message.Type != "disconnect";
}

void RemoteEngine::resetViewerLocked() {
    activeClient_.reset();
    clientName_.clear();
    clientID_.clear();
    remoteWidth_ = 0;
    remoteHeight_ = 0;
    view_.reset();
}

Status RemoteEngine::SendInput(const InputEvent& event) {
    std::shared_ptr<FramedConn> conn;
    {
        std::lock_guard lk(mu_);
        conn = activeClient_;
    }
    if (!conn) return fail("not connected");
    auto sanitized = sanitizeInput(event, kInputSpace, kInputSpace);
    if (!sanitized) return fail("input event carried nothing to apply");
    WireMessage m;
    m.Type = "input";
    m.Input = *sanitized;
    return conn->send(m);
}

void RemoteEngine::DisconnectClient() {
    std::shared_ptr<FramedConn> conn;
    {
        std::lock_guard lk(mu_);
        conn = activeClient_;
        resetViewerLocked();
    }
    if (conn) {
        // Off the caller's thread: a stalled link must not freeze the window that asked.
        tasks_.spawn([conn] {
            (void)conn->send(disconnectMessage(), kDisplacedDisconnectWait);
            conn->close();
        });
    }
    if (callbacks_.ClientConnection) callbacks_.ClientConnection(false, "");
    status("client", "Disconnected");
}

std::pair<std::string, std::string> RemoteEngine::ActiveRemote() const {
    std::lock_guard lk(mu_);
    return {clientID_, clientName_};
}

void RemoteEngine::Close() {
    closed_.set();
    DisconnectClient();
    StopListener();
    std::set<std::shared_ptr<net::Stream>> dialling;
    {
        std::lock_guard lk(mu_);
        dialling = dialling_;
    }
    for (auto& s : dialling) s->close();
}

}  // namespace brindle
