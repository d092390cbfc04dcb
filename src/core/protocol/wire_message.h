#pragma once
// Messages exchanged between controller and host. Control messages are JSON objects; screen
// updates are binary payloads whose first byte names their kind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/protocol/features.h"
#include "core/protocol/input_event.h"
#include "core/protocol/monitor_list.h"
#include "core/protocol/tile_payload.h"

namespace brindle::protocol {

// The "type" texts of the protocol; any other text reads as unknown.
// moves and lossless are binary payloads of v2 features only; they have no JSON name. pake (the
// host's share and confirmation) and confirm (the controller's) belong to the v2 feature "pake".
enum class MessageType {
    unknown, challenge, hello, auth, input, disconnect, frame, tiles, moves, lossless, pake, confirm, ping,
    monitors, monitor
};

[[nodiscard]] std::string_view messageTypeName(MessageType type);
// Exact, case-sensitive match.
[[nodiscard]] MessageType messageTypeFromName(std::string_view name);

struct WireMessage {
    MessageType Type = MessageType::unknown;
    std::string Version;
    std::string Nonce;
    std::string DeviceID;
    std::string DeviceName;
    std::string PublicKey;
    std::string CertFingerprint;
    std::string Signature;
    std::string Proof;
    // v2 with "pake": a CPace share, an encoded ristretto255 element as URL-safe base64.
    std::string Share;
    bool OK = false;
    std::string Error;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    Bytes Frame;  // standard base64 in JSON
    std::optional<InputEvent> Input;
    std::int64_t Timestamp = 0;
    // v2 only: in the challenge the features the host supports, in the hello those the
    // controller supports, in the accept those the host turned on. At most kMaxFeatureNames
    // names of at most kMaxFeatureNameLength bytes.
    std::vector<std::string> Features;
    // v2 with "monitors": the host's monitors (in "monitors"), and the controller's choice of
    // one by its id or "all" (in "monitor").
    std::vector<MonitorEntry> Monitors;
    std::string Monitor;

    friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

// A message of `type` with no other field set ("disconnect").
inline WireMessage messageOfType(MessageType type) {
    WireMessage m;
    m.Type = type;
    return m;
}

// "type" is always written; every other field only when set.
[[nodiscard]] std::string encodeWireMessage(const WireMessage& msg);
[[nodiscard]] Result<WireMessage> decodeWireJSON(std::string_view text);

// The one entry point for everything the transport receives: JSON control messages and
// binary screen updates alike. The binary kinds of v2 features are read only where
// `protocol` has them on; elsewhere they are as unknown as any other.
[[nodiscard]] Result<WireMessage> decodeWirePayload(ByteView payload, const SessionProtocol& protocol = {});

}  // namespace brindle::protocol
