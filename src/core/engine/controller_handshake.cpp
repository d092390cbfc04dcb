/*
 * Takes a fresh connection from the host's challenge to an admitted session, or to one failure
 * with its status line. The checks run from cheap to costly: the challenge must agree with itself,
 * with the TLS certificate and with the trust store before this PC says who it is. Then the hello
 * goes out, optionally followed by the PAKE exchange, and the host's accept has to carry its
 * proofs. The receive limit stays small and the store unwritten until all of that has passed. The
 * caller closes the connection on failure.
 */
#include "core/engine/controller_handshake.h"

#include <optional>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/engine/address.h"
#include "core/engine/pairing.h"
#include "core/identity/identity.h"
#include "core/identity/pake_pairing.h"
#include "core/relayauth/device_id.h"

namespace brindle::engine {

using config::DeviceRole;
using protocol::MessageType;
using protocol::WireMessage;

namespace {

// The trust decision: not trusted (pairing needed), trusted, or an identity that changed.
Result<bool> controllerTrustsHost(config::ConfigStore& store, const WireMessage& challenge,
                                  const std::string& presentedFingerprint) {
    // The stored key must match exactly. A record with an empty fingerprint is matched by its key
    // alone; the fingerprint seen now is put in the record when the handshake succeeds.
    auto record = store.FindTrusted(challenge.DeviceID, DeviceRole::host);
    if (!record) return false;
    if (record->PublicKey != challenge.PublicKey ||
        (!record->CertFingerprint.empty() && record->CertFingerprint != presentedFingerprint))
        return fail("connection blocked: trusted host identity changed");
    return true;
}

std::unexpected<HandshakeFailure> failed(ClientFailure kind, std::string text) {
    return std::unexpected(HandshakeFailure{kind, std::move(text)});
}

}  // namespace

// Compares the whole text, so a wording that differs by one letter falls through to rejected. The
// literals have to stay equal to what hosts send.
ClientFailure classifyRejection(std::string_view hostError) {
    if (hostError == "This device is not trusted. Use the current pairing code.") return ClientFailure::notTrusted;
    if (hostError == kSecurePairingRequiredText) return ClientFailure::securePairingRequired;
    if (hostError == "Too many incorrect pairing attempts. A new pairing code was issued." ||
        hostError == "too many incorrect pairing attempts; try again shortly")
        return ClientFailure::pairingLocked;
    return ClientFailure::rejected;
}

std::expected<ControllerAdmission, HandshakeFailure> runControllerHandshake(transport::FramedConn& conn,
                                                                            const ControllerHandshakeInput& in,
                                                                            config::ConfigStore& store,
                                                                            const Reporter& reporter) {
    // A host that has proved nothing gets no more room than the host gives a stranger.
    const std::string_view tag = protocol::protocolTag(in.version);
    conn.setReceiveLimit(transport::kPreAdmissionMessageLimit);
    conn.setReadDeadline(Clock::now() + in.replyTimeout);
    auto challenge = conn.receive();
    conn.setReadDeadline(std::nullopt);
    if (!challenge)
        return std::unexpected(HandshakeFailure{ClientFailure::invalidHandshake,
                                                "Connection failed: invalid host handshake", {}, challenge.error().code()});
    if (challenge->Type != MessageType::challenge || challenge->Version != tag)
        return failed(ClientFailure::invalidHandshake, "Connection failed: invalid host handshake");
    // The ID is derived from the key, so a host cannot pair its own key with another device's ID.
    // That it holds the private key is shown only later, by the signature in its accept.
    auto hostKey = identity::decodePublicKey(challenge->PublicKey);
    if (!hostKey || relayauth::DeviceID(*hostKey) != challenge->DeviceID)
        return failed(ClientFailure::invalidIdentity, "Connection failed: invalid host identity");
    // A relay that joined this PC with another device learns nothing: no hello, no proof.
    if (!in.expectedHostID.empty() && relayauth::NormalizeDeviceID(challenge->DeviceID) != in.expectedHostID)
        return failed(ClientFailure::invalidIdentity, "Connection blocked: the relay connected to an unexpected computer");
    // Exactly one certificate is accepted: front() below needs one, and a longer chain is refused
    // too.
    if (in.peerCertificates.size() != 1)
        return failed(ClientFailure::invalidIdentity, "Connection failed: missing host certificate");
    std::string fingerprint = identity::fingerprintDER(in.peerCertificates.front());
    if (fingerprint != challenge->CertFingerprint)
        return failed(ClientFailure::invalidIdentity, "Connection failed: host certificate fingerprint mismatch");
    // Nothing signs the fingerprint, so the certificate must carry the very key the host proves.
    auto leaf = crypto::Certificate::parse(in.peerCertificates.front());
    // The order of these tests matters, as the key is read only from a certificate that parsed and
    // is Ed25519.
    if (!leaf || !(*leaf)->isEd25519() || !crypto::constantTimeEqual((*leaf)->ed25519PublicKey(), *hostKey))
        return failed(ClientFailure::invalidIdentity, "Connection failed: host certificate does not match its identity");
    // From here on the host is who its challenge says, so a failure can name it.
    auto failedBy = [&](ClientFailure kind, std::string text, ErrorCode cause = ErrorCode::generic) {
        // A filled hostID is a signal to the caller: runSession moves on to the next route only
        // while it is empty.
        return std::unexpected(HandshakeFailure{kind, std::move(text), challenge->DeviceID, cause});
    };
    auto trusted = controllerTrustsHost(store, *challenge, fingerprint);
    if (!trusted) {
        auto changed = failedBy(ClientFailure::identityChanged, trusted.error().message());
        // Looked up again because the trust decision hands back only a text. If the record has
        // gone in the meantime, trustedFingerprint stays empty.
        if (auto record = store.FindTrusted(challenge->DeviceID, DeviceRole::host))
            changed.error().trustedFingerprint = record->CertFingerprint;
        changed.error().presentedFingerprint = fingerprint;
        return changed;
    }
    // pairAgain asks for the code even from a trusted host, but it cannot replace a stored
    // identity: a changed one has already returned above.
    const bool pairing = !*trusted || in.pairAgain;
    if (pairing && !identity::validPairCode(in.code))
        return failedBy(ClientFailure::pairingCodeNeeded,
                      "This computer is not trusted. Enter the six-digit pairing code shown on it.");

    config::LocalIdentity id = store.Identity();
    config::AppConfig snap = store.Snapshot();
    const bool v2 = in.version == protocol::ProtocolVersion::v2;
    // The host names what it supports in its challenge; a v1 host, or one without "pake", gets
    // the v1 proof unless this PC requires secure pairing.
    const bool pake = pairing && v2 && in.features.has(protocol::Feature::pake) &&
                      in.channelBinding.size() == identity::kPakeChannelBindingSize &&
                      protocol::FeatureSet::fromNames(challenge->Features).has(protocol::Feature::pake);
    // Either switch is enough, the caller's or the configuration's. The stop comes before the
    // hello, so no proof made from the code has left this PC.
    if (pairing && !pake && (in.requireSecurePairing || snap.RequireSecurePairing))
        return failedBy(ClientFailure::securePairingRequired,
                        "Connection blocked: the computer does not support secure pairing, and this PC requires it");
    // The role word is "client" here and "server" when the accept is checked, over the same nonce,
    // keys and tag, so neither side's signature can stand in for the other's.
    auto signature = identity::signTranscript(id.privateKey, "client", challenge->Nonce, *hostKey, id.publicKey, tag);
    if (!signature) return failedBy(ClientFailure::unreachable, "Connection failed: " + signature.error().message());
    std::optional<identity::PakePairing> exchange;
    if (pake) {
        auto begun = identity::PakePairing::begin(identity::PairingSide::controller, in.code, tag, in.channelBinding,
                                                  challenge->Nonce, *hostKey, id.publicKey);
        if (!begun) return failedBy(ClientFailure::unreachable, "Connection failed: " + begun.error().message());
        exchange.emplace(std::move(*begun));
    }
    WireMessage hello;
    hello.Type = MessageType::hello;
    hello.Version = std::string(tag);
    hello.DeviceID = relayauth::DeviceID(id.publicKey);
    hello.DeviceName = snap.DeviceName;
    hello.PublicKey = base64UrlEncode(id.publicKey);
    hello.Signature = *signature;
    // The hello carries a share, a v1 proof or neither. Neither is the case of a host already
    // trusted, where the signature alone speaks for this PC.
    if (exchange)
        hello.Share = exchange->share();
    else if (pairing)
        hello.Proof = identity::pairingProof(in.code, "client", challenge->Nonce, *hostKey, id.publicKey, tag);
    if (v2) hello.Features = in.features.names();
    auto linkError = [&](const Error& e) { return in.shortErrors ? shortNetworkError(e) : e.message(); };
    auto linkFailed = [&](const Error& e) {
        return failedBy(ClientFailure::unreachable, "Connection failed: " + linkError(e), e.code());
    };
    if (auto sent = conn.send(hello); !sent)
        return linkFailed(sent.error());

    // Each reply gets a fresh timeout. With the default of 20 s, a PAKE pairing may wait three
    // times (challenge, pake, auth), up to 60 s in all.
    auto receiveReply = [&] {
        conn.setReadDeadline(Clock::now() + in.replyTimeout);
        auto reply = conn.receive();
        // Lifted after each read, because the session later reads from the same connection and may
        // be quiet for longer.
        conn.setReadDeadline(std::nullopt);
        return reply;
    };
    // Also takes a message of an unexpected type. With no Error in it, the kind is rejected and
    // the line reads "Connection rejected: access was rejected". The kind is chosen from the raw
    // text; only the shown text is made printable.
    auto refused = [&](const WireMessage& reply) {
        return failedBy(classifyRejection(reply.Error),
                        "Connection rejected: " +
                            (reply.Error.empty() ? std::string("access was rejected") : printableText(reply.Error, 200)));
    };
    auto reply = receiveReply();
    if (!reply) return linkFailed(reply.error());
    bool hostProved = false;
    // A host may answer the hello with an auth straight away, for example to refuse it. This block
    // is then skipped and hostProved stays false.
    if (exchange && reply->Type == MessageType::pake) {
        // The host's share has to be taken in before its proof can be checked, and the first test
        // that fails skips the rest.
        hostProved = reply->Version == tag && exchange->receive(reply->Share) && exchange->verifyPeerProof(reply->Proof);
        // When the host's failed, no proof of ours: it learns only that its guess, if any, was wrong.
        WireMessage confirm;
        confirm.Type = MessageType::confirm;
        confirm.Version = std::string(tag);
        if (hostProved) confirm.Proof = exchange->proof();
        if (auto sent = conn.send(confirm); !sent)
            return linkFailed(sent.error());
        reply = receiveReply();
        // The reply was read even though the host failed, because its refusal may give a better
        // reason. Anything else, an accept included, ends as hostNotProven.
        if (!hostProved) {
            if (reply && reply->Type == MessageType::auth && !reply->OK) return refused(*reply);
            return failedBy(ClientFailure::hostNotProven, "Connection failed: host did not prove the pairing code");
        }
        if (!reply) return linkFailed(reply.error());
    }
    if (reply->Type != MessageType::auth || !reply->OK) return refused(*reply);
    // v1 never read the accept's version; v2 holds the host to its own.
    if (v2 && reply->Version != tag)
        return failedBy(ClientFailure::invalidHandshake, "Connection failed: invalid host handshake");
    // Needed from trusted and newly paired hosts alike. It is checked against the challenge's key,
    // which the certificate and any trust record were already matched with.
    if (!identity::verifyTranscript(*hostKey, reply->Signature, "server", challenge->Nonce, *hostKey, id.publicKey,
                                    tag))
        return failedBy(ClientFailure::hostNotProven, "Connection failed: host signature was rejected");
    // An accept that skipped the exchange proved nothing.
    if (pake && !hostProved)
        return failedBy(ClientFailure::hostNotProven, "Connection failed: host did not prove the pairing code");
    // The v1 proof goes both ways: the host answers with one made from the same code under the
    // role "server", so sending ours back does not pass.
    if (pairing && !pake &&
        !identity::verifyPairingProof(in.code, reply->Proof, "server", challenge->Nonce, *hostKey, id.publicKey, tag))
        return failedBy(ClientFailure::hostNotProven, "Connection failed: host did not prove the pairing code");

    conn.setReceiveLimit(transport::kMaxMessageSize);  // proved: pictures may be large

    std::string name = boundedName(challenge->DeviceName);
    // Built for a host that was already trusted as well, so its name, last address and fingerprint
    // are brought up to date on each success.
    config::TrustedDevice host;
    host.ID = challenge->DeviceID;
    host.Name = name;
    host.Role = DeviceRole::host;
    host.PublicKey = challenge->PublicKey;
    host.CertFingerprint = fingerprint;
    host.LastAddress = in.address;
    // Through the relay the address is the ID; the store keeps the LAN address it had.
    if (!relayauth::ValidDeviceID(in.address)) host.LanAddress = in.address;
    host.Enabled = true;
    // Stored and pinned before the session starts, even if it then does not.
    if (store.UpsertTrusted(host)) reporter.trustedChanged();
    // A name the host turns on that this PC never offered stays off.
    protocol::SessionProtocol session{in.version, {}};
    // With ping and clipboard offered and ping and cursor named by the host, only ping is turned
    // on. A v1 session keeps the empty set.
    if (in.version == protocol::ProtocolVersion::v2)
        session.features = in.features & protocol::FeatureSet::fromNames(reply->Features);
    // The last value is true for pairAgain with a trusted host too; runSession does not reconnect
    // such a session by itself when it is lost.
    return ControllerAdmission{challenge->DeviceID, name, reply->Width, reply->Height, session, pairing};
}

}  // namespace brindle::engine
