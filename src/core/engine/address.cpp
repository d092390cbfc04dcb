/*
 * Brings addresses, peer names and error texts into the bounded forms the engine works with. The
 * functions share no state and work on text alone; nothing here looks up a name or opens a
 * connection.
 */
#include "core/engine/address.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <algorithm>
#include <cstdio>

#include "core/base/text.h"
#include "core/net/host_port.h"
#include "core/relayauth/device_id.h"

namespace brindle::engine {

Result<std::string> normalizeAddress(std::string_view address, int defaultPort) {
    std::string a(trimSpace(address));
    if (a.empty() || a.size() >= 256) return fail("enter the IP address or computer name");
    if (a.find_first_of("\r\n\t /\\") != std::string::npos) return fail("the address contains invalid characters");
    // An address that already splits into host and port keeps its own port. Otherwise, with
    // default port 56321, "fe80::1" becomes "[fe80::1]:56321" and "office-pc" becomes
    // "office-pc:56321".
    if (net::splitHostPort(a)) return a;
    auto colons = std::count(a.begin(), a.end(), ':');
    if (colons >= 2 && a.front() != '[') return "[" + a + "]:" + std::to_string(defaultPort);
    if (colons == 0) return a + ":" + std::to_string(defaultPort);
    return fail("use an address such as 192.168.1.20:56321");
}

std::string boundedName(std::string_view name) {
    // A peer chooses its name: nothing in it may break a status line or turn it around.
    const std::string clean = printableText(name, name.size());
    // Trimming comes before the cut to 64, so leading blanks do not use up the limit.
    const std::string_view t = trimSpace(clean);
    if (t.empty()) return "Trusted Computer";
    return printableText(t, 64);
}

std::string remoteHost(std::string_view address) {
    if (address.empty()) return {};
    if (auto hp = net::splitHostPort(address)) return hp->first;
    return std::string(address);
}

std::string addressBucket(std::string_view host) {
    auto v6 = boost::urls::parse_ipv6_address(host);
    if (!v6) return std::string(host);
    const auto bytes = v6->to_bytes();
    if (v6->is_v4_mapped())
        return boost::urls::ipv4_address(boost::urls::ipv4_address::bytes_type{bytes[12], bytes[13], bytes[14], bytes[15]})
            .to_string();
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%02x%02x:%02x%02x:%02x%02x:%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5], bytes[6], bytes[7]);
    return std::string(prefix) + "::/64";
}

std::string shortNetworkError(const std::optional<Error>& error) {
    if (!error) return "unknown network error";
    std::string_view t = trimSpace(error->message());
    if (t.size() <= 180) return std::string(t);
    // The limit counts bytes. A three-byte character starting at byte 179 moves the cut back to
    // 179 and is dropped whole.
    std::size_t cut = 180;
    // Never end in the middle of a character.
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return std::string(t.substr(0, cut));
}

}  // namespace brindle::engine
