#pragma once
// The checks of a request that need no state: where it goes, and for the tunnel whether it is
// a WebSocket upgrade offering our subprotocol, with the right token and identity headers
// that verify. Nonces and limits are the caller's (they need the relay's state). Pure
// functions, for any thread.
#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "core/relayauth/signing.h"
#include "relay_server/options.h"
#include "relay_server/refusal.h"

namespace brindle::relay {

using Request = boost::beast::http::request<boost::beast::http::empty_body>;

enum class Route { tunnel, presence, health, unknown };

// The path of a request target, without its query.
std::string_view pathOf(std::string_view target);
Route routeOf(const Request& request, std::string_view tunnelPath);

// Empty when no token is configured or the request carries it; compared in constant time.
std::optional<Refusal> checkToken(const Request& request, std::string_view token);

// In order: the upgrade itself (426, or 400 for a missing Host or a bad key), the subprotocol
// (400), the token (401), the identity headers against the request's path and `now` (403).
[[nodiscard]] std::expected<relayauth::SignedRequest, Refusal> checkUpgrade(
    const Request& request, const ServerOptions& options, std::chrono::system_clock::time_point now);
// The same with the token given apart from the options (it may have been reloaded since).
[[nodiscard]] std::expected<relayauth::SignedRequest, Refusal> checkUpgrade(
    const Request& request, std::string_view token, std::chrono::seconds timeWindow,
    std::chrono::system_clock::time_point now);

}  // namespace brindle::relay
