#pragma once
// The controller's side of the handshake over an established (TLS) framed connection: the
// host's challenge and identity checks, the trust decision, the hello with or without a
// pairing proof, the host's reply and its proofs, and the host's record. Runs over any
// stream, so direct and relayed connections share it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/config/config_store.h"
#include "core/engine/events.h"
#include "core/engine/reporter.h"
#include "core/protocol/features.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

struct ControllerHandshakeInput {
    std::string code;                      // the pairing code as typed; may be empty
    std::string address;                   // stored as the host's last address
    std::vector<Bytes> peerCertificates;   // what the TLS connection presented, leaf first
    Clock::duration replyTimeout = std::chrono::seconds(20);
    // Through the relay: the device the relay was asked for, checked before anything secret is
    // sent; errors of the link shortened for the status line.
    std::string expectedHostID;
    bool shortErrors = false;
    // The version the TLS handshake settled on, and in v2 the features this PC supports.
    protocol::ProtocolVersion version = protocol::ProtocolVersion::v1;
    protocol::FeatureSet features{};
    // The TLS session's exporter value (identity::kPakeExporterLabel, 32 bytes), which binds a
    // PAKE pairing to this connection; without it "pake" is off.
    Bytes channelBinding{};
    // Never send the code's v1 proof, as the configuration's RequireSecurePairing says.
    bool requireSecurePairing = false;
    // Pair with the code even though this PC trusts the host: the host no longer trusts it.
    bool pairAgain = false;
};

struct ControllerAdmission {
    std::string hostID;
    std::string hostName;  // bounded
    std::int64_t width = 0, height = 0;
    protocol::SessionProtocol protocol{};
    bool paired = false;  // the host was not trusted before: this handshake paired by code
};

// The one status line a failed attempt ends with, and what it means.
struct HandshakeFailure {
    ClientFailure kind = ClientFailure::none;
    std::string text;
    std::string hostID{};  // the host's device ID once its identity held together; else empty
    ErrorCode cause = ErrorCode::generic;  // of a link that failed: what the network said
    std::string trustedFingerprint{}, presentedFingerprint{};  // of identityChanged
};

// Runs steps 4 to 14 of a connection on `conn`. On success the host is stored as trusted and
// pinned (TrustedChanged is reported when that was saved) and the session may start. On
// failure nothing was stored and the caller closes the connection.
//
// Pairing with a host that offers the PAKE: the hello carries this side's share and nothing
// keyed by the code; the host's "pake" message must carry a confirmation that verifies before
// this side sends its own in "confirm". When it does not, the confirm goes without one, so the
// host counts the attempt and says why; its refusal is reported as any other.
[[nodiscard]] std::expected<ControllerAdmission, HandshakeFailure> runControllerHandshake(
    transport::FramedConn& conn, const ControllerHandshakeInput& in, config::ConfigStore& store,
    const Reporter& reporter);

// What a host's reject text means for the controller.
[[nodiscard]] ClientFailure classifyRejection(std::string_view hostError);

}  // namespace brindle::engine
