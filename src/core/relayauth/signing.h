#pragma once
// The signed identity headers of a relay request: who asks (role, device ID, public key),
// for whom (target), when (timestamp), once (nonce), and an Ed25519 signature over all of
// these and the request path. Built by the PCs; checked by the relay.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::relayauth {

// Header name (canonical form) → values.
using Headers = std::map<std::string, std::vector<std::string>>;

inline constexpr std::string_view kTranscriptTag = "qel-relay-auth-v1";
inline constexpr std::string_view kRoleHeader = "X-Qel-Role";
inline constexpr std::string_view kDeviceIDHeader = "X-Qel-Device-Id";
inline constexpr std::string_view kPublicKeyHeader = "X-Qel-Public-Key";
inline constexpr std::string_view kTargetHeader = "X-Qel-Target";
inline constexpr std::string_view kTimestampHeader = "X-Qel-Timestamp";
inline constexpr std::string_view kNonceHeader = "X-Qel-Nonce";
inline constexpr std::string_view kSignatureHeader = "X-Qel-Signature";
inline constexpr std::string_view kTokenHeader = "X-Qel-Relay-Token";

// The seven lines, joined by "\n", without a final line feed.
[[nodiscard]] std::string RelayTranscript(std::string_view role, std::string_view deviceID, std::string_view target,
                                          std::int64_t timestamp, std::string_view nonce, std::string_view path);

// The headers of one request. `privateKey` is the 64-byte Ed25519 key, `publicKey` its
// 32-byte public half.
[[nodiscard]] Result<Headers> SignedHeaders(ByteView privateKey, ByteView publicKey, std::string_view role,
                                            std::string_view target, std::string_view path,
                                            std::chrono::system_clock::time_point now);

// --- the relay's side --------------------------------------------------------------------

// Why a request was refused.
enum class Refusal {
    malformed,       // a header is missing, repeated or not in its form
    badRole,         // the role is neither host nor controller
    badTarget,       // a controller without a valid target
    foreignKey,      // the device ID is not the one the public key derives
    badSignature,    // the signature does not verify over the rebuilt transcript
    staleTimestamp,  // outside the allowed window around the relay's clock
};

struct SignedRequest {
    std::string role;       // "host" or "controller"
    std::string deviceID;
    std::string publicKey;  // as sent (base64url)
    std::string target;     // normalised; empty for a host
    std::int64_t timestamp = 0;
    std::string nonce;
};

struct VerifyFailure {
    Refusal refusal;
    std::string reason;  // for the relay's log; never holds a secret
};

// One header's values by canonical name (empty when absent).
using HeaderLookup = std::function<std::vector<std::string>(std::string_view canonicalName)>;

// Checks the identity headers of a request to `path` at `now`: every header present once and
// in its form, the role, the target for a controller, the device ID derived from the key, the
// timestamp within `window` of `now`, and the signature. Nonce reuse is the caller's to track.
[[nodiscard]] std::expected<SignedRequest, VerifyFailure> VerifySignedHeaders(
    const HeaderLookup& header, std::string_view path, std::chrono::system_clock::time_point now,
    std::chrono::seconds window);

}  // namespace brindle::relayauth
