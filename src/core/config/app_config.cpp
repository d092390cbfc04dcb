/*
 * Converts device roles and times to and from the text kept in the configuration, and picks the
 * enabled hosts out of a device list. The functions are pure and share no state.
 */
#include "core/config/app_config.h"

#include <cstdio>

namespace brindle::config {

// Gives an empty text for `other`, whose real wording is kept in TrustedDevice::OtherRole;
// encodeConfig writes that instead.
std::string_view deviceRoleName(DeviceRole role) {
    switch (role) {
    case DeviceRole::host: return "host";
    case DeviceRole::controller: return "controller";
    case DeviceRole::other: break;
    }
    return "";
}

DeviceRole deviceRoleFromName(std::string_view name) {
    if (name == "host") return DeviceRole::host;
    if (name == "controller") return DeviceRole::controller;
    return DeviceRole::other;
}

std::vector<TrustedDevice> hostDevices(const std::vector<TrustedDevice>& devices) {
    std::vector<TrustedDevice> out;
    for (const auto& d : devices)
        if (d.Enabled && d.Role == DeviceRole::host) out.push_back(d);
    return out;
}

std::string formatTimeRFC3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so times before 1970 stay right: half a second before the
    // epoch becomes 1969-12-31T23:59:59Z, and secs - day is never negative.
    auto secs = floor<seconds>(t);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace brindle::config
