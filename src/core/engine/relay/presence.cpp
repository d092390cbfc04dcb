/*
 * Asks the relay over HTTP which devices are online and keeps the answer for other threads to
 * read. The loop runs one refresh after another; a refresh reads the relay address from the config
 * store, so a changed address is used from the next query on. The request is built from that
 * address, the JSON body becomes a set of device IDs, and this set replaces the old one under the
 * lock. The query itself runs with no lock held, so readers do not wait for the network.
 */
#include "core/engine/relay/presence.h"

#include <boost/url.hpp>
#include <nlohmann/json.hpp>

#include <mutex>
#include <sstream>

#include "core/base/text.h"
#include "core/config/relay_address.h"
#include "core/relayauth/device_id.h"
#include "core/relayauth/signing.h"

namespace brindle::engine {

Result<PresenceEndpoint> presenceEndpoint(std::string_view relayAddress) {
    auto normalized = config::normalizeRelayURL(relayAddress);
    if (!normalized) return fail(normalized.error());
    auto bare = config::relayConnectionURL(*normalized);
    if (!bare) return fail(bare.error());
    auto parsed = boost::urls::parse_uri(*bare);
    if (!parsed) return fail("the Internet relay address is invalid");
    boost::urls::url url(*parsed);
    url.set_scheme(url.scheme() == "ws" ? "http" : "https");
    url.set_path("/api/presence");
    url.remove_query();
    url.remove_fragment();
    return PresenceEndpoint{std::string(url.buffer()), config::relayAccessToken(*normalized)};
}

Result<std::set<std::string>> parsePresenceBody(std::string_view body) {
    // One JSON value is read; anything after it is not looked at.
    nlohmann::json j;
    try {
        std::istringstream in{std::string(body)};
        in >> j;
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("presence answer is not JSON: ") + e.what());
    }
    if (!j.is_object()) return fail("presence answer is not a JSON object");
    std::set<std::string> online;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // Keys match in any letter case. The object iterates in key order, not in body order, so
        // of "Online" and "online" the lower-case one comes last and wins, even when it is null
        // and leaves the set empty.
        if (asciiLower(it.key()) != "online") continue;
        online.clear();
        if (it->is_null()) continue;
        if (!it->is_array()) return fail("presence answer's online list is not an array");
        for (const auto& v : *it) {
            // A non-text entry fails the whole answer, while text that is no valid device ID is
            // just left out below.
            if (!v.is_string()) return fail("presence answer's online list holds a non-text entry");
            std::string id = relayauth::NormalizeDeviceID(v.get<std::string>());
            if (relayauth::ValidDeviceID(id)) online.insert(std::move(id));
        }
    }
    return online;
}

Result<std::set<std::string>> Presence::fetchOnlineDeviceIDs(std::string_view relayAddress, int* status) {
    auto endpoint = presenceEndpoint(relayAddress);
    if (!endpoint) return fail(endpoint.error());
    http::Request request;
    request.url = endpoint->url;
    request.timeout = kPresenceTimeout;
    request.trustedRootsFile = options_.trustedRootsFile;
    if (!endpoint->token.empty()) request.headers[std::string(relayauth::kTokenHeader)] = endpoint->token;
    auto response = http_.get(request);
    if (!response) return fail(response.error());
    // Written only once an answer has arrived, so after a failed request the caller's variable
    // keeps its old value.
    if (status) *status = response->status;
    // Any other answer: nobody counts as online.
    if (response->status != 200) return std::set<std::string>{};
    return parsePresenceBody(response->body);
}

bool Presence::deviceIsOnline(std::string_view id) const {
    std::shared_lock lk(mu_);
    return online_.contains(std::string(id));
}

Status Presence::refreshNow() {
    int status = 0;
    auto online = fetchOnlineDeviceIDs(store_.Snapshot().RelayURL, &status);
    if (!online) return fail(online.error());
    known_.store(true);
    {
        std::unique_lock lk(mu_);
        online_ = *online;
    }
    // Reported after the lock is released, so a callback may ask deviceIsOnline without blocking
    // on it.
    reporter_.presence(std::move(*online));
    // Nobody online, as for any answer but 200; whoever asked is told the token was refused.
    if (status == 401 || status == 403)
        return fail("the relay refused this PC's token (HTTP " + std::to_string(status) +
                    "): check the #token part of the relay address");
    return ok();
}

void Presence::loop(OneShot& closed) {
    for (;;) {
        // The interval counts from start to start: after a refresh of 1 s the wait is 3 s, after
        // one of 5 s there is none.
        const auto started = Clock::now();
        // Presence never shows its errors; the next tick tries again.
        (void)refreshNow();
        // Ticks that fell due during a slow refresh collapse into one, at once.
        if (closed.waitUntil(started + kPresenceInterval)) return;
    }
}

}  // namespace brindle::engine
