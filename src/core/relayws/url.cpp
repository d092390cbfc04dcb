/*
 * Splits a relay address into what the dialler needs: where to connect, what to put in the Host
 * header and which target to request. parseRelayEndpoint() does the full set of checks, while
 * URLPath() checks less and returns the path alone. Both fall back to the same default path, so
 * the path requested and the path signed agree.
 */
#include "core/relayws/url.h"

#include <boost/url.hpp>

#include "core/base/text.h"
#include "core/net/host_port.h"

namespace brindle::relayws {

std::string RelayEndpoint::dialAddress() const { return net::joinHostPort(host, port); }

std::string RelayEndpoint::target() const { return query.empty() ? path : path + "?" + query; }

Result<RelayEndpoint> parseRelayEndpoint(std::string_view url) {
    auto parsed = boost::urls::parse_uri(trimSpace(url));
    if (!parsed) return fail("invalid relay URL: " + parsed.error().message());
    const std::string scheme = asciiLower(parsed->scheme());
    if (scheme != "ws" && scheme != "wss") return fail("relay URL must begin with ws:// or wss://");
    // host_name() is empty for a literal IP address, so the address form is taken instead.
    std::string host = parsed->host_name().empty() ? std::string(parsed->encoded_host_address())
                                                   : std::string(parsed->host_name());
    // "[::1]" becomes "::1"; dialAddress() puts the brackets back, and hostHeader keeps them as
    // written.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || parsed->has_userinfo() || parsed->has_fragment()) return fail("relay URL is incomplete");
    // A path without its leading "/" after a port is junk that this parser lets through.
    const std::string path(parsed->encoded_path());
    if (!path.empty() && path.front() != '/') return fail("invalid relay URL: the path must begin with /");

    RelayEndpoint e;
    e.secure = scheme == "wss";
    e.host = host;
    e.hostHeader = std::string(parsed->encoded_host_and_port());
    if (parsed->has_port()) {
        // The "x:" is a placeholder host that lets the shared host and port parser check the port.
        auto hp = net::parseHostPort("x:" + std::string(parsed->port()));
        if (!hp || hp->port == 0) return fail("invalid relay URL: invalid port \"" + std::string(parsed->port()) + "\"");
        e.port = hp->port;
    } else {
        e.port = e.secure ? 443 : 80;
    }
    e.path = path.empty() ? std::string(kDefaultPath) : path;
    if (parsed->has_query()) e.query = std::string(parsed->encoded_query());
    return e;
}

Result<std::string> URLPath(std::string_view url) {
    auto parsed = boost::urls::parse_uri(trimSpace(url));
    if (!parsed) return fail(parsed.error().message());
    const std::string scheme = asciiLower(parsed->scheme());
    // User info, fragments and port values are not examined here, so success does not mean that
    // parseRelayEndpoint() accepts the address.
    if ((scheme != "ws" && scheme != "wss") || !parsed->has_authority() || parsed->encoded_host().empty())
        return fail("invalid relay URL");
    const std::string path(parsed->encoded_path());
    return path.empty() ? std::string(kDefaultPath) : path;
}

}  // namespace brindle::relayws
