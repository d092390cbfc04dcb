#pragma once
// Which trusted PCs are online, as the relay sees them: a query of its presence endpoint at
// once and every 4 s, the answer kept as a set of device IDs.
#include <atomic>
#include <chrono>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/config/config_store.h"
#include "core/engine/relay/relay_dial.h"
#include "core/engine/reporter.h"
#include "core/http/http_client.h"

namespace brindle::engine {

inline constexpr auto kPresenceInterval = std::chrono::seconds(4);
inline constexpr auto kPresenceTimeout = std::chrono::seconds(8);

struct PresenceEndpoint {
    std::string url;    // http(s)://host[:port]/api/presence
    std::string token;  // empty when the relay address has none
};

// The presence URL beside a relay address, and its token.
[[nodiscard]] Result<PresenceEndpoint> presenceEndpoint(std::string_view relayAddress);

// The device IDs of a 200 answer's body; other entries are dropped. An error when the body
// is not one JSON object of that form.
[[nodiscard]] Result<std::set<std::string>> parsePresenceBody(std::string_view body);

class Presence {
public:
    Presence(config::ConfigStore& store, const Reporter& reporter, http::Client& http, RelayClientOptions options)
        : store_(store), reporter_(reporter), http_(http), options_(std::move(options)) {}

    bool deviceIsOnline(std::string_view id) const;
    // False until the first answer; never false again.
    bool presenceKnown() const { return known_.load(); }
    // One query and its effects; a failure leaves everything as it was and is returned. A
    // refused token (401, 403) counts as nobody online and is returned as an error too.
    Status refreshNow();
    // Refreshes at once and every 4 s until `closed` is set. A slow refresh is followed at
    // once by the next.
    void loop(OneShot& closed);

    // `status`, when given, receives the answer's HTTP status.
    [[nodiscard]] Result<std::set<std::string>> fetchOnlineDeviceIDs(std::string_view relayAddress,
                                                                     int* status = nullptr);

private:
    config::ConfigStore& store_;
    const Reporter& reporter_;
    http::Client& http_;
    const RelayClientOptions options_;
    mutable std::shared_mutex mu_;
    std::set<std::string> online_;
    std::atomic<bool> known_{false};
};

}  // namespace brindle::engine
