#pragma once
// Which ways an attempt to reach a trusted host goes, in order: directly at its LAN address
// first, and through the relay when that fails or when only its ID is known. A typed network
// address is not decided here: it is always dialled directly.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/signal.h"
#include "core/config/app_config.h"
#include "core/engine/events.h"

namespace brindle::engine {

// A direct attempt that the relay may follow gives up on the TCP connect after this, so a PC
// away from its LAN is not kept waiting; alone it has the whole dial deadline.
inline constexpr auto kLanFirstConnectTimeout = std::chrono::milliseconds(1500);
inline constexpr auto kDirectDialDeadline = std::chrono::seconds(12);

struct RouteStep {
    Route route = Route::lan;
    std::string address;  // host:port on the LAN; the normalised device ID through the relay
    Clock::duration connectTimeout = kDirectDialDeadline;  // LAN: for the TCP connect
    friend bool operator==(const RouteStep&, const RouteStep&) = default;
};

// Where the host was last reached directly: its LAN address, else its last address when that
// is not a device ID; empty when it was only ever reached through the relay.
[[nodiscard]] std::string lanAddressOf(const config::TrustedDevice& host);

// The steps for a trusted host with the relay address now configured (may be empty). Empty
// when there is no way: no LAN address and no relay (or no valid ID).
[[nodiscard]] std::vector<RouteStep> trustedRoutes(const config::TrustedDevice& host, std::string_view relayURL);

}  // namespace brindle::engine
