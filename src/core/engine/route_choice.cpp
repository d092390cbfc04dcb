/*
 * Turns a trusted host's record into the ordered list of ways to dial it.
 */
#include "core/engine/route_choice.h"

#include "core/base/text.h"
#include "core/relayauth/device_id.h"

namespace brindle::engine {

std::string lanAddressOf(const config::TrustedDevice& host) {
    std::string_view lan = trimSpace(host.LanAddress);
    if (!lan.empty()) return std::string(lan);
    std::string_view last = trimSpace(host.LastAddress);
    // A device ID here is no address that could be dialled directly.
    if (last.empty() || relayauth::ValidDeviceID(last)) return {};
    return std::string(last);
}

std::vector<RouteStep> trustedRoutes(const config::TrustedDevice& host, std::string_view relayURL) {
    std::vector<RouteStep> steps;
    const bool relay = !trimSpace(relayURL).empty() && relayauth::ValidDeviceID(host.ID);
    // With a LAN address and a usable relay this gives two steps, LAN with 1.5 s to connect, then
    // relay; without the relay, one LAN step with the full 12 s.
    if (std::string lan = lanAddressOf(host); !lan.empty())
        steps.push_back(RouteStep{Route::lan, std::move(lan), relay ? Clock::duration(kLanFirstConnectTimeout)
                                                                    : Clock::duration(kDirectDialDeadline)});
    if (relay) steps.push_back(RouteStep{Route::relay, relayauth::NormalizeDeviceID(host.ID), kDirectDialDeadline});
    return steps;
}

}  // namespace brindle::engine
