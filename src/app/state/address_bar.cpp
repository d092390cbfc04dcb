/*
 * Decides what typed text means by looking it up among the trusted hosts. The password question,
 * the hint and the connect plan all rest on trustedHostFor, so they follow the same matching
 * rules. Nothing here connects.
 */
#include "app/state/address_bar.h"

#include "app/state/address_book.h"
#include "core/base/text.h"
#include "core/engine/address.h"
#include "core/identity/identity.h"
#include "core/relayauth/device_id.h"

namespace brindle::app {

std::optional<config::TrustedDevice> trustedHostFor(const config::ConfigStore* store, std::string_view text) {
    const std::string_view t = trimSpace(text);
    if (t.empty() || !store) return std::nullopt;
    // A valid device ID is settled here; when no host has it, it isn't tried as an address.
    if (relayauth::ValidDeviceID(t))
        return store->FindTrusted(relayauth::NormalizeDeviceID(t), config::DeviceRole::host);
    auto address = engine::normalizeAddress(t, static_cast<int>(store->Snapshot().ListenPort));
    if (!address) return std::nullopt;
    return store->FindTrustedByAddress(*address, config::DeviceRole::host);
}

bool addressNeedsPassword(const config::ConfigStore* store, std::string_view text) {
    if (trimSpace(text).empty()) return false;
    // With a null store, any text that isn't blank needs a password.
    return !trustedHostFor(store, text).has_value();
}

std::string addressHint(const config::ConfigStore* store, std::string_view text) {
    auto host = trustedHostFor(store, text);
    if (!host) return {};
    return "Trusted PC — " + displayName(*host) + " connects without a password.";
}

ConnectPlan planConnect(const config::ConfigStore* store, std::string_view address, std::string_view code) {
    ConnectPlan plan;
    const std::string_view a = trimSpace(address);
    if (a.empty()) return plan;
    // Comes before the code check, so a trusted host connects whatever the code field holds.
    if (auto host = trustedHostFor(store, a)) {
        plan.kind = ConnectPlan::trusted;
        plan.deviceID = host->ID;
        return plan;
    }
    if (!identity::validPairCode(code)) {
        plan.kind = ConnectPlan::needCode;
        return plan;
    }
    plan.kind = ConnectPlan::pair;
    plan.address = std::string(a);
    plan.code = std::string(code);
    return plan;
}

std::string capitalize(std::string text) {
    // ASCII only: 'a' (97) becomes 'A' (65), while the first byte of a multi-byte character stays
    // as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
    return text;
}

}  // namespace brindle::app
