#include "relay_server/request_check.h"

#include <boost/beast/http/rfc7230.hpp>

#include "core/base/encoding.h"
#include "core/crypto/crypto.h"

namespace brindle::relay {

namespace http = boost::beast::http;

namespace {

std::unexpected<Refusal> refuse(RefusalKind kind, std::string detail) {
    return std::unexpected(Refusal{kind, std::move(detail)});
}

// Copies the value of each header line called `name`, compared without regard to case, and gives
// an empty list when there is none. Repeated lines stay separate, so a caller can insist on
// exactly one.
std::vector<std::string> values(const Request& request, std::string_view name) {
    std::vector<std::string> out;
    auto [first, last] = request.equal_range(boost::beast::string_view(name.data(), name.size()));
    for (auto it = first; it != last; ++it) out.emplace_back(it->value());
    return out;
}

// Any value of `name`, read as a comma-separated list, holds `token` (ignoring case).
bool hasToken(const Request& request, http::field name, std::string_view token) {
    auto [first, last] = request.equal_range(name);
    for (auto it = first; it != last; ++it)
        if (http::token_list{it->value()}.exists(boost::beast::string_view(token.data(), token.size()))) return true;
    return false;
}

// Compares the items itself because token_list::exists, as used in hasToken, ignores case.
bool offersSubprotocol(const Request& request) {
    auto [first, last] = request.equal_range(http::field::sec_websocket_protocol);
    for (auto it = first; it != last; ++it)
        for (auto item : http::token_list{it->value()})
            // Subprotocol names are case-sensitive.
            if (std::string_view(item.data(), item.size()) == kSubprotocol) return true;
    return false;
}

// The three cases with a kind of their own keep it; the others share badIdentity. There is no
// default label, so a compiler that checks enum switches can point out a new enumerator.
RefusalKind kindOf(relayauth::Refusal r) {
    switch (r) {
    case relayauth::Refusal::foreignKey: return RefusalKind::foreignKey;
    case relayauth::Refusal::badSignature: return RefusalKind::badSignature;
    case relayauth::Refusal::staleTimestamp: return RefusalKind::staleTimestamp;
    case relayauth::Refusal::malformed:
    case relayauth::Refusal::badRole:
    case relayauth::Refusal::badTarget: break;
    }
    return RefusalKind::badIdentity;
}

}  // namespace

// Without a '?', find gives npos and substr returns the whole target. "/a?b=1" gives "/a". The
// result is a view into `target`, so it lives no longer than that text.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

Route routeOf(const Request& request, std::string_view tunnelPath) {
    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = pathOf(target);
    if (path == tunnelPath) return Route::tunnel;
    if (path == kPresencePath && request.method() == http::verb::get) return Route::presence;
    if (path == kHealthPath && request.method() == http::verb::get) return Route::health;
    return Route::unknown;
}

std::optional<Refusal> checkToken(const Request& request, std::string_view token) {
    if (token.empty()) return std::nullopt;
    auto sent = values(request, relayauth::kTokenHeader);
    if (sent.empty()) return Refusal{RefusalKind::missingToken, "relay token missing"};
    // Two token headers are refused even if one of them holds the right token.
    if (sent.size() != 1 || !crypto::constantTimeEqual(asBytes(sent.front()), asBytes(token)))
        return Refusal{RefusalKind::wrongToken, "relay token is wrong"};
    return std::nullopt;
}

std::expected<relayauth::SignedRequest, Refusal> checkUpgrade(const Request& request, const ServerOptions& options,
                                                              std::chrono::system_clock::time_point now) {
    return checkUpgrade(request, options.token, options.timeWindow, now);
}

std::expected<relayauth::SignedRequest, Refusal> checkUpgrade(const Request& request, std::string_view token,
                                                              std::chrono::seconds timeWindow,
                                                              std::chrono::system_clock::time_point now) {
    if (request.method() != http::verb::get || request.version() != 11 ||
        !hasToken(request, http::field::upgrade, "websocket") || !hasToken(request, http::field::connection, "upgrade"))
        return refuse(RefusalKind::notUpgrade, "a WebSocket upgrade is required here");
    if (request.count(http::field::host) != 1) return refuse(RefusalKind::badRequest, "one Host header is required");
    auto version = values(request, "Sec-WebSocket-Version");
    if (version.size() != 1 || version.front() != "13")
        return refuse(RefusalKind::notUpgrade, "WebSocket version 13 is required");
    auto key = values(request, "Sec-WebSocket-Key");
    if (key.size() != 1) return refuse(RefusalKind::badRequest, "one Sec-WebSocket-Key is required");
    if (auto raw = base64Decode(key.front()); !raw || raw->size() != 16)
        return refuse(RefusalKind::badRequest, "Sec-WebSocket-Key is not 16 bytes of base64");
    if (!offersSubprotocol(request))
        return refuse(RefusalKind::badSubprotocol, "subprotocol " + std::string(kSubprotocol) + " is required");
    if (auto r = checkToken(request, token)) return std::unexpected(std::move(*r));

    std::string_view target(request.target().data(), request.target().size());
    auto verified = relayauth::VerifySignedHeaders(
        [&](std::string_view name) { return values(request, name); }, pathOf(target), now, timeWindow);
    if (!verified) return refuse(kindOf(verified.error().refusal), verified.error().reason);
    return *verified;
}

}  // namespace brindle::relay
