#include "core/engine/host_handshake.h"

#include <algorithm>
#include <optional>

#include "core/base/encoding.h"
#include "core/engine/address.h"
#include "core/identity/identity.h"
#include "core/identity/pake_pairing.h"
#include "core/relayauth/device_id.h"

namespace brindle::engine {

using config::DeviceRole;
using protocol::MessageType;
using protocol::WireMessage;

namespace {

WireMessage rejectMessage(std::string text) {
    WireMessage m;
    m.Type = MessageType::auth;
    m.Error = std::move(text);
    return m;
}

}  // namespace

Result<HostAdmission> runHostHandshake(transport::FramedConn& conn, const std::string& remoteAddress,
                                       HostHandshakeEnv& env) {
    // Every refusal is written before the connection closes.
    auto reject = [&](std::string text) -> Result<HostAdmission> {
        (void)conn.send(rejectMessage(text));
        conn.close();
        return fail("refused: " + text);
    };
    auto drop = [&](std::string why) -> Result<HostAdmission> {
        conn.close();
        return fail(std::move(why));
    };

    const std::string_view tag = protocol::protocolTag(env.version);
    const bool v2 = env.version == protocol::ProtocolVersion::v2;
    // The PAKE is bound to the TLS session; without its exporter value this host does not offer it.
    protocol::FeatureSet features = env.features;
    if (env.channelBinding.size() != identity::kPakeChannelBindingSize) features.remove(protocol::Feature::pake);
    config::LocalIdentity id = env.store.Identity();
    auto nonce = identity::randomNonce();
    if (!nonce) return drop("no nonce: " + nonce.error().message());
    config::AppConfig snap = env.store.Snapshot();
    WireMessage challenge;
    challenge.Type = MessageType::challenge;
    challenge.Version = std::string(tag);
    challenge.Nonce = *nonce;
    challenge.DeviceID = snap.DeviceID;
    challenge.DeviceName = snap.DeviceName;
    challenge.PublicKey = base64UrlEncode(id.publicKey);
    challenge.CertFingerprint = identity::fingerprintDER(id.certificate.chain.front());
    // The controller chooses how to prove a code before it hears anything else from us.
    if (v2) challenge.Features = features.names();
    if (auto sent = conn.send(challenge); !sent) return drop("challenge not sent: " + sent.error().message());

    const auto helloDeadline = [&] { return std::min(Clock::now() + env.helloTimeout, env.helloBy); };
    conn.setReadDeadline(helloDeadline());
    auto hello = conn.receive();
    conn.setReadDeadline(std::nullopt);
    if (!hello || hello->Type != MessageType::hello || hello->Version != tag)
        return reject("Invalid connection handshake");
    auto controllerKey = identity::decodePublicKey(hello->PublicKey);
    if (!controllerKey || relayauth::DeviceID(*controllerKey) != hello->DeviceID)
        return reject("Invalid device identity");
    if (!identity::verifyTranscript(*controllerKey, hello->Signature, "client", *nonce, id.publicKey, *controllerKey,
                                    tag))
        return reject("Device signature was rejected");

    // Another program on this configuration (brindle-cli trusted remove) may have taken the
    // trust back since; read only for a controller that proved its key.
    env.store.Refresh();
    auto record = env.store.FindTrusted(hello->DeviceID, DeviceRole::controller);
    // Pairing goes through the PAKE when both named it; its proof is then never checked.
    const bool pake = v2 && features.has(protocol::Feature::pake) &&
                      protocol::FeatureSet::fromNames(hello->Features).has(protocol::Feature::pake);
    if (!record && !pake && !hello->Proof.empty() && (env.requireSecurePairing || snap.RequireSecurePairing))
        return reject(std::string(kSecurePairingRequiredText));
    // A share that is no element is a broken hello, not a guess.
    if (!record && pake && !hello->Share.empty() && !identity::validPakeShare(hello->Share))
        return reject("Invalid connection handshake");
    PairGuard& guard = env.pairCode.guard();
    std::optional<PairGuard::Reservation> attempt;
    std::string code;
    bool codeValid = false;
    auto now = std::chrono::system_clock::now();
    if (!record) {
        auto reserved = guard.reserve(now);
        if (!reserved) return reject(reserved.error().message());
        attempt.emplace(std::move(*reserved));
        std::tie(code, codeValid) = env.pairCode.current();
    }
    Result<Admission> admission = fail("not admitted");
    if (!record && pake) {
        admission = fail("this device is not trusted; use the current pairing code");
        if (codeValid && !hello->Share.empty()) {
            auto exchange = identity::PakePairing::begin(identity::PairingSide::host, code, tag, env.channelBinding,
                                                         *nonce, id.publicKey, *controllerKey);
            // Nothing went out: the reservation goes back uncounted.
            if (!exchange) return drop("pake: " + exchange.error().message());
            if (!exchange->receive(hello->Share)) return reject("Invalid connection handshake");
            WireMessage reply;
            reply.Type = MessageType::pake;
            reply.Version = std::string(tag);
            reply.Share = exchange->share();
            reply.Proof = exchange->proof();
            if (auto sent = conn.send(reply); !sent) {
                // It may have arrived: the guess counts, and may lock as any other.
                if (attempt->fail(std::chrono::system_clock::now())) (void)env.pairCode.generate();
                return drop("pake reply not sent: " + sent.error().message());
            }
            conn.setReadDeadline(helloDeadline());
            auto confirm = conn.receive();
            conn.setReadDeadline(std::nullopt);
            now = std::chrono::system_clock::now();
            if (confirm && confirm->Type == MessageType::confirm && confirm->Version == tag &&
                exchange->verifyPeerProof(confirm->Proof))
                admission = Admission::paired;
        }
    } else {
        admission = authorizeController(
            {record, code, codeValid, *nonce, id.publicKey, hello->PublicKey, hello->Proof, *controllerKey, tag});
    }
    // The code admits one controller: whoever consumes it first wins, the other failed.
    if (admission && *admission == Admission::paired && !env.pairCode.consume(code))
        admission = fail("this device is not trusted; use the current pairing code");
    if (!admission) {
        if (record) return reject("Trusted-device key mismatch");
        if (attempt->fail(now)) {
            // Locked either way; a failed draw keeps the old code, which the lock covers.
            (void)env.pairCode.generate();
            return reject("Too many incorrect pairing attempts. A new pairing code was issued.");
        }
        return reject("This device is not trusted. Use the current pairing code.");
    }

    const bool asTrusted = *admission == Admission::trusted;
    std::string name = boundedName(hello->DeviceName);
    if (asTrusted && env.admitTrusted) {
        if (auto refusal = env.admitTrusted(hello->DeviceID, name)) return reject(std::move(*refusal));
    }

    auto [width, height] = env.screenSize ? env.screenSize() : std::pair<std::int64_t, std::int64_t>{0, 0};
    auto signature = identity::signTranscript(id.privateKey, "server", *nonce, id.publicKey, *controllerKey, tag);
    if (!signature) return drop("cannot sign: " + signature.error().message());
    WireMessage accept;
    accept.Type = MessageType::auth;
    accept.Version = std::string(tag);
    accept.OK = true;
    accept.DeviceID = snap.DeviceID;
    accept.DeviceName = snap.DeviceName;
    accept.Signature = *signature;
    accept.Width = width;
    accept.Height = height;
    // Through the PAKE the host proved the code in its "pake" message already.
    if (*admission == Admission::paired && !pake)
        accept.Proof = identity::pairingProof(code, "server", *nonce, id.publicKey, *controllerKey, tag);
    // What both name is on; the accept lists exactly that.
    protocol::SessionProtocol session{env.version, {}};
    if (v2) {
        session.features = features & protocol::FeatureSet::fromNames(hello->Features);
        accept.Features = session.features.names();
    }
    if (auto sent = conn.send(accept); !sent) return drop("accept not sent: " + sent.error().message());

    config::TrustedDevice controller;
    controller.ID = hello->DeviceID;
    controller.Name = name;
    controller.Role = DeviceRole::controller;
    controller.PublicKey = hello->PublicKey;
    controller.LastAddress = remoteHost(remoteAddress);
    controller.Enabled = true;
    if (env.recordController) {
        if (!env.recordController(controller, asTrusted)) return drop("revoked during the handshake");
    } else if (env.store.UpsertTrusted(controller)) {
        // A record that cannot be saved does not end the session; it only goes unannounced.
        env.reporter.trustedChanged();
    }
    if (attempt)
        attempt->success();
    else
        guard.success();
    return HostAdmission{hello->DeviceID, name, session, asTrusted};
}

}  // namespace brindle::engine
