#pragma once
// Relay WebSocket addresses: "ws://" or "wss://", a host, an optional port and path.
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace brindle::relayws {

inline constexpr std::string_view kDefaultPath = "/relay";

struct RelayEndpoint {
    bool secure = false;      // wss
    std::string host;         // without brackets
    std::string hostHeader;   // the address's host part as written, with the port when given
    int port = 0;             // 80 or 443 when the address gives none
    std::string path;         // escaped; "/relay" when empty
    std::string query;        // escaped, without "?"; may be empty
    // host:port to dial (IPv6 in brackets).
    std::string dialAddress() const;
    // The request target: the path, and "?" with the query when there is one.
    std::string target() const;
};

// Trims and parses `url` as the dialler does: errors "invalid relay URL: …", "relay URL must
// begin with ws:// or wss://" and "relay URL is incomplete".
[[nodiscard]] Result<RelayEndpoint> parseRelayEndpoint(std::string_view url);

// The escaped path of a ws/wss address with a host, "/relay" when it is empty; the path the
// identity headers sign.
[[nodiscard]] Result<std::string> URLPath(std::string_view url);

}  // namespace brindle::relayws
