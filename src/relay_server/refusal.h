#pragma once
// Why the relay turned a request away, with the HTTP status it answers.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace brindle::relay {

enum class RefusalKind : std::size_t {
    badRequest,         // 400: malformed HTTP, no Host, bad WebSocket key, bytes after the request
    notUpgrade,         // 426: the tunnel path asked for something other than a WebSocket upgrade
    badSubprotocol,     // 400: "qel-relay-v1" not offered
    unknownPath,        // 404: neither the tunnel nor the presence endpoint
    headerTooLarge,     // 431: header section over the limit
    requestTimeout,     // 408: no complete request in time (closed without an answer)
    missingToken,       // 401
    wrongToken,         // 401
    badIdentity,        // 403: identity headers missing, repeated or malformed; bad role or target
    foreignKey,         // 403: the device ID is not the one the public key derives
    badSignature,       // 403
    staleTimestamp,     // 403: outside the time window
    replayed,           // 403: nonce already used within the window
    addressLimit,       // 429: too many connections from this address
    connectionLimit,    // 503: too many connections in all
    registrationLimit,  // 503: too many hosts waiting
    tunnelLimit,        // 503: too many controllers waiting or joined
    busy,               // 503: no room left to remember nonces
};
inline constexpr std::size_t kRefusalKinds = static_cast<std::size_t>(RefusalKind::busy) + 1;

struct Refusal {
    RefusalKind kind;
    std::string detail;  // short, for the log line and the answer's body; never a secret
};

unsigned httpStatus(RefusalKind kind);
// Stable short name for log lines and counters ("bad-signature").
std::string_view refusalName(RefusalKind kind);

}  // namespace brindle::relay
