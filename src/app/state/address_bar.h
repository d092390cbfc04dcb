#pragma once
// The address bar's rules: whether the typed address names a trusted host (then no password
// is needed), what the line under it says, and what Connect does with what was typed.
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config_store.h"

namespace brindle::app {

// The enabled host record the text names, by device ID or by its last address.
std::optional<config::TrustedDevice> trustedHostFor(const config::ConfigStore* store, std::string_view text);

// `pairAgainID`: a trusted host that forgot this PC (UIState::pairAgainHostID), which needs
// its password again like a host that was never paired.
bool addressNeedsPassword(const config::ConfigStore* store, std::string_view text, std::string_view pairAgainID = {});

// "Trusted PC — NAME connects without a password." for a trusted address; else empty.
std::string addressHint(const config::ConfigStore* store, std::string_view text, std::string_view pairAgainID = {});

// What Connect does with the two fields, before anything touches the network.
struct ConnectPlan {
    enum Kind { needAddress, trusted, direct, pair, pairAgain, needCode } kind = needAddress;
    std::string deviceID;  // trusted, direct, pairAgain: the host
    std::string address;   // direct, pair, pairAgain: the address as typed (trimmed)
    std::string code;      // pair, pairAgain: the code as typed
};
// A trusted host named by its ID goes by the route choice (trusted); named by its address, it
// is dialled there (direct).
ConnectPlan planConnect(const config::ConfigStore* store, std::string_view address, std::string_view code,
                        std::string_view pairAgainID = {});

inline constexpr const char* enterAddressNotice = "Enter the QEL ID of the PC you want to reach.";
inline constexpr const char* enterCodeNotice = "Enter the 6-digit one-time password shown on that PC.";

// An error text as a notice: its first byte upper-cased.
std::string capitalize(std::string text);

}  // namespace brindle::app
