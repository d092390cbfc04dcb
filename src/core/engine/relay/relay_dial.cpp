/*
 * Opens a relay tunnel in two steps: dialRelaySocket makes the WebSocket connection with signed
 * headers, then waitRelayReady reads the relay's fixed line from the stream. Both return the first
 * error they meet, and neither tries again.
 */
#include "core/engine/relay/relay_dial.h"

#include <array>

#include "core/config/relay_address.h"
#include "core/relayauth/signing.h"
#include "core/relayws/dial.h"
#include "core/relayws/url.h"

namespace brindle::engine {

Result<std::unique_ptr<relayws::Conn>> dialRelaySocket(net::Network& network, config::ConfigStore& store,
                                                       std::string_view relayAddress, std::string_view role,
                                                       std::string_view target, OneShot* cancel,
                                                       const RelayClientOptions& options) {
    auto url = config::relayConnectionURL(relayAddress);
    if (!url) return fail(url.error());
    auto path = relayws::URLPath(*url);
    if (!path) return fail(path.error());
    config::LocalIdentity id = store.Identity();
    // Built from the path of the very URL dialled below and from the current time, so the headers
    // belong to this one attempt.
    auto headers =
        relayauth::SignedHeaders(id.privateKey, id.publicKey, role, target, *path, std::chrono::system_clock::now());
    if (!headers) return fail(headers.error());
    // Without a token the header is left out altogether, not sent empty.
    if (std::string token = config::relayAccessToken(relayAddress); !token.empty())
        (*headers)[std::string(relayauth::kTokenHeader)] = {token};
    relayws::DialOptions dial;
    dial.headers = std::move(*headers);
    dial.handshakeTimeout = kRelayHandshakeTimeout;
    dial.maxPayload = relayws::kDefaultMaxPayload;
    dial.trustedRootsFile = options.trustedRootsFile;
    dial.cancel = cancel;
    return relayws::DialContext(network, *url, dial);
}

Status waitRelayReady(net::Stream& tunnel, std::optional<Clock::duration> timeout) {
    // A missing, zero or negative timeout sets no deadline at all.
    if (timeout && *timeout > Clock::duration::zero()) tunnel.setReadDeadline(Clock::now() + *timeout);
    std::array<std::uint8_t, kRelayReadyLine.size()> line{};
    Status st = net::readFull(tunnel, line);
    // Cleared before the result is looked at, so that the deadline cannot cut off later reads of
    // the tunnel, whichever way this one ended.
    tunnel.setReadDeadline(std::nullopt);
    if (!st) return st;
    if (std::string_view(reinterpret_cast<const char*>(line.data()), line.size()) != kRelayReadyLine)
        return fail("Internet relay returned an invalid tunnel response");
    return ok();
}

}  // namespace brindle::engine
