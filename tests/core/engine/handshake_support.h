#pragma once
// Both handshakes end to end over real TLS on an in-memory link, for the handshake tests: the
// stores of two PCs, the sides' options, and what each side read.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config_store.h"
#include "core/engine/controller_handshake.h"
#include "core/engine/host_handshake.h"
#include "core/engine/pair_code.h"
#include "core/net/tls.h"
#include "support/temp_dir.h"

namespace brindle::engine::handshake_support {

// One PC's configuration without an engine.
struct Store {
    testing::TempDir dir;
    std::unique_ptr<config::KeyProtector> protector;
    std::unique_ptr<config::ConfigStore> store;
    explicit Store(std::string name);
};

struct HandshakeRun {
    Result<HostAdmission> host = fail("not run");
    std::expected<ControllerAdmission, HandshakeFailure> controller = std::unexpected(HandshakeFailure{});
};

// The JSON bodies of the framed messages in `bytes`.
std::vector<std::string> messageTexts(const Bytes& bytes);

struct Speaking {
    protocol::ProtocolVersion host = protocol::ProtocolVersion::v1, controller = protocol::ProtocolVersion::v1;
    protocol::FeatureSet hostFeatures = protocol::FeatureSet::all(), controllerFeatures = protocol::FeatureSet::all();
    // Pairing only through the PAKE, as the engine's override sets it.
    bool hostSecureOnly = false, controllerSecureOnly = false;
};
inline const Speaking kV2{protocol::ProtocolVersion::v2, protocol::ProtocolVersion::v2};

// What each side read: the host the controller's messages (hello), the controller the
// host's (challenge, reply); and the controller's TLS exporter value, which binds the PAKE.
struct Recorded {
    Bytes byHost, byController;
    Bytes binding;
};

// The TLS session's value the PAKE is bound to.
Bytes pakeBinding(net::TlsStream& tls);

// The host's side over `tls`, recording what it read into `seen`; the session would start here.
Result<HostAdmission> hostOverTls(std::unique_ptr<net::TlsStream> tls, Store& host, PairCodeKeeper& keeper,
                                  const Reporter& reporter, const Speaking& speaking, Bytes* seen = nullptr);
// The controller's side over `tls`, with `code`; `seen` as for the host.
std::expected<ControllerAdmission, HandshakeFailure> controllerOverTls(std::unique_ptr<net::TlsStream> tls,
                                                                       Store& ctrl, const Reporter& reporter,
                                                                       const std::string& code,
                                                                       const Speaking& speaking,
                                                                       Bytes* seen = nullptr);

// Runs both sides over TLS on an in-memory link; the host keeps `keeper`'s code. Each side
// offers the versions up to its newest and its features (every one unless told); `recorded`,
// when given, gets what each side read below the framing.
HandshakeRun shakeHands(Store& host, Store& ctrl, PairCodeKeeper& keeper, const Reporter& reporter,
                        const std::string& code, Speaking speaking = {}, Recorded* recorded = nullptr);

}  // namespace brindle::engine::handshake_support
