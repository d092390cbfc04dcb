#pragma once
// Dialling a relay: TCP (and TLS for "wss"), the HTTP/1.1 upgrade with the subprotocol
// "qel-relay-v1" and the caller's headers, and the checks of the relay's answer.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/net/stream.h"
#include "core/relayws/conn.h"

namespace brindle::relayws {

inline constexpr std::string_view kSubprotocol = "qel-relay-v1";
inline constexpr std::string_view kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr auto kDefaultHandshakeTimeout = std::chrono::seconds(15);
// The upgrade answer's status line and headers; a relay sending more is not one.
inline constexpr std::size_t kMaxResponseHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxErrorBody = 4096;

// Header name → values; names are sent in their canonical form.
using Headers = std::map<std::string, std::vector<std::string>>;

struct DialOptions {
    Headers headers;  // the caller's extra headers
    Clock::duration handshakeTimeout = kDefaultHandshakeTimeout;  // zero or less: 15 s
    std::uint64_t maxPayload = kDefaultMaxPayload;                // zero: 8 MiB
    // "wss": PEM file of the roots to trust instead of the system's (a private relay's CA).
    std::string trustedRootsFile;
    // Ends the attempt at any step when set; the error then has ErrorCode::closed.
    OneShot* cancel = nullptr;
};

// The accept value for a key: base64 of SHA-1 of the key and the GUID.
[[nodiscard]] std::string acceptValue(std::string_view key);

// True when one of the header's comma-separated values is `token`, ignoring case.
[[nodiscard]] bool hasToken(const Headers& headers, std::string_view name, std::string_view token);

// Dials `url` and upgrades. A status other than 101 gives "relay handshake failed: STATUS" or
// "relay handshake failed: STATUS: BODY" with up to 4096 bytes of the body.
[[nodiscard]] Result<std::unique_ptr<Conn>> DialContext(net::Network& network, std::string_view url,
                                                        const DialOptions& options);

}  // namespace brindle::relayws
