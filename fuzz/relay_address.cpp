// Relay addresses as users type them and managed files hold them: the address rules, the
// connection URL and token beside it, the endpoint the WebSocket dials and the presence URL.
// A normalised address normalises to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config/relay_address.h"
#include "core/engine/relay/presence.h"
#include "core/relayws/url.h"
#include "fuzz/support.h"

using namespace brindle;
using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto normal = config::normalizeRelayURL(text)) {
        auto again = config::normalizeRelayURL(*normal);
        require(again.has_value() && *again == *normal);
    }
    (void)config::normalizeOptionalRelayURL(text);
    (void)config::isLegacyBrokenRelayURL(text);
    (void)config::relayAccessToken(text);
    if (auto url = config::relayConnectionURL(text)) {
        (void)relayws::parseRelayEndpoint(*url);
        (void)relayws::URLPath(*url);
    }
    (void)relayws::parseRelayEndpoint(text);
    (void)engine::presenceEndpoint(text);
    (void)config::parseManagedRelayFile(text);
    return 0;
}
