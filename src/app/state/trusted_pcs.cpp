#include "app/state/trusted_pcs.h"

#include <algorithm>

#include "core/relayauth/device_id.h"

namespace brindle::app {

std::vector<TrustedPcRow> trustedControllers(const std::vector<config::TrustedDevice>& devices) {
    std::vector<TrustedPcRow> rows;
    for (const auto& d : devices) {
        if (!d.Enabled || d.Role != config::DeviceRole::controller) continue;
        if (std::any_of(rows.begin(), rows.end(), [&](const TrustedPcRow& r) { return r.id == d.ID; })) continue;
        rows.push_back(
            {d.ID, d.Name.empty() ? std::string("Trusted Computer") : d.Name, shortDeviceID(d.ID), d.MayControl});
    }
    return rows;
}

std::string shortDeviceID(std::string_view id) {
    if (!relayauth::ValidDeviceID(id)) return std::string(id);
    const std::string normal = relayauth::NormalizeDeviceID(id);
    // "QEL-" 5 "-" 5 "-" 6: keep the first group and the last.
    return normal.substr(0, 9) + "-…-" + normal.substr(normal.size() - 6);
}

}  // namespace brindle::app
