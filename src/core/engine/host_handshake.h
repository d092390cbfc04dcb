#pragma once
// The host's side of the handshake over an established (TLS) framed connection: challenge,
// hello checks, the admission rule, the accept or reject reply, and the controller's record.
// Runs over any stream, so the LAN listener and the relay tunnel share it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/config/config_store.h"
#include "core/engine/pair_code.h"
#include "core/engine/reporter.h"
#include "core/protocol/features.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

struct HostHandshakeEnv {
    config::ConfigStore& store;
    PairCodeKeeper& pairCode;
    const Reporter& reporter;
    // The primary screen size sent with the accept; never waits for a capture.
    std::function<std::pair<std::int64_t, std::int64_t>()> screenSize;
    Clock::duration helloTimeout = std::chrono::seconds(20);
    // The hello is not waited for past this, however recently the challenge went out.
    Clock::time_point helloBy = Clock::time_point::max();
    // The version the TLS handshake settled on, and in v2 the features this host turns on when
    // the controller names them too.
    protocol::ProtocolVersion version = protocol::ProtocolVersion::v1;
    protocol::FeatureSet features{};
    // The TLS session's exporter value (identity::kPakeExporterLabel, 32 bytes), which binds a
    // PAKE pairing to this connection; without it "pake" is off.
    Bytes channelBinding{};
    // Refuse pairing by the v1 proof, as the configuration's RequireSecurePairing does.
    bool requireSecurePairing = false;
    // For a controller admitted as trusted, just before the accept goes out: a refusal text,
    // or nothing to let it in. May wait (for the user's answer). Empty lets every one in.
    std::function<std::optional<std::string>(const std::string& id, const std::string& name)> admitTrusted{};
    // Stores the admitted controller's record; false when it must not be (a controller admitted
    // as trusted whose record was revoked meanwhile), which ends the connection. Empty stores it.
    std::function<bool(const config::TrustedDevice& record, bool asTrusted)> recordController{};
};

// Who was admitted.
struct HostAdmission {
    std::string controllerID;
    std::string controllerName;  // bounded
    protocol::SessionProtocol protocol{};
    bool asTrusted = false;  // by its trusted record, not by a pairing code
};

// Runs the handshake on `conn`. On success the controller was sent the accept and recorded
// as trusted. On failure the reject (if the rules send one) has been written and `conn`
// closed; the error says why, for the log.
//
// Pairing through the PAKE: the hello carries the controller's share; the host answers with a
// "pake" message (its share and confirmation) and admits only once the controller's "confirm"
// verified, consuming the code then. The attempt is counted as a failure unless that confirm
// verifies: a controller that leaves after seeing the host's confirmation has had its guess.
[[nodiscard]] Result<HostAdmission> runHostHandshake(transport::FramedConn& conn, const std::string& remoteAddress,
                                                     HostHandshakeEnv& env);

}  // namespace brindle::engine
