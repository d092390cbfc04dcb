#pragma once
// The settings window's "Trusted PCs": the controllers this PC lets in as host.
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"

namespace brindle::app {

struct TrustedPcRow {
    std::string id;
    std::string name;
    std::string shortID;
    bool mayControl = true;  // "May control this PC"; off: it may only view
    friend bool operator==(const TrustedPcRow&, const TrustedPcRow&) = default;
};

// The enabled entries with role "controller", in list order, once each.
std::vector<TrustedPcRow> trustedControllers(const std::vector<config::TrustedDevice>& devices);

// "QEL-ABCDE-…-XYZ123": enough to tell two PCs apart at a glance; other texts as they are.
std::string shortDeviceID(std::string_view id);

inline constexpr const char* mayControlText = "May control this PC";
inline constexpr const char* noTrustedPcsText = "No PC can control this one without the one-time password yet.";

}  // namespace brindle::app
