/*
 * Cuts an address at the colon before its port and joins the two again; parseHostPort leaves the
 * cutting to splitHostPort and adds the port checks, and brackets dropped on the way in return on
 * the way out.
 */
#include "core/net/host_port.h"

#include <charconv>

namespace brindle::net {

Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
    std::string_view host, port;
    if (address.starts_with('[')) {
        auto end = address.find(']');
        if (end == std::string_view::npos) return fail("missing ']' in address");
        // For "[::1]:80" `end` is 4, so `rest` is ":80" and the host "::1".
        std::string_view rest = address.substr(end + 1);
        if (rest.empty() || rest.front() != ':') return fail("missing port in address", ErrorCode::badAddress);
        host = address.substr(1, end - 1);
        port = rest.substr(1);
    } else {
        auto colon = address.rfind(':');
        if (colon == std::string_view::npos) return fail("missing port in address", ErrorCode::badAddress);
        host = address.substr(0, colon);
        // rfind leaves earlier colons in the host, so a bare "::1:80" is refused as ambiguous.
        if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
        port = address.substr(colon + 1);
    }
    // Catches strays such as "[[::1]:80", whose host would be "[::1".
    if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos)
        return fail("unexpected bracket in address");
    return std::make_pair(std::string(host), std::string(port));
}

Result<HostPort> parseHostPort(std::string_view address) {
    auto parts = splitHostPort(address);
    if (!parts) return fail(parts.error());
    const std::string& port = parts->second;
    if (port.empty()) return fail("missing port in address", ErrorCode::badAddress);
    int value = -1;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars succeeds on "80x" but stops at the x, hence the `end` test; "-1" parses and fails
    // the range.
    if (ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
        return fail("invalid port \"" + port + "\"", ErrorCode::badAddress);
    return HostPort{parts->first, value};
}

std::string joinHostPort(std::string_view host, int port) {
    const bool bracketed = host.find(':') != std::string_view::npos;
    std::string out;
    // Room for two brackets, the colon and five digits.
    out.reserve(host.size() + 8);
    if (bracketed) out += '[';
    out += host;
    if (bracketed) out += ']';
    out += ':';
    out += std::to_string(port);
    return out;
}

}  // namespace brindle::net
