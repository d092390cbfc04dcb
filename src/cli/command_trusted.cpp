// brindle-cli trusted: the PCs this PC trusts, as a table, and taking one back.
#include <algorithm>
#include <array>
#include <vector>

#include "cli/commands.h"
#include "cli/setup.h"
#include "core/base/text.h"
#include "core/relayauth/device_id.h"

namespace brindle::cli {

namespace {

constexpr std::size_t kColumns = 6;
using Row = std::array<std::string, kColumns>;

// Columns line up by characters, not bytes: a name may be in any script.
std::size_t shownWidth(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

std::string roleText(const config::TrustedDevice& d) {
    return d.Role == config::DeviceRole::other ? orDash(printableText(d.OtherRole, 32))
                                               : std::string(config::deviceRoleName(d.Role));
}

// The name shown here: the one the user gave, else the PC's own.
std::string nameOf(const config::TrustedDevice& d) {
    return orDash(printableText(d.DisplayName.empty() ? d.Name : d.DisplayName, 64));
}

int listTrusted(const config::ConfigStore& store) {
    const auto devices = store.Snapshot().TrustedDevices;
    if (devices.empty()) {
        printLine("No trusted PCs yet.");
        return 0;
    }
    std::vector<Row> rows{{"ID", "NAME", "ROLE", "LAST ADDRESS", "FINGERPRINT", "ENABLED"}};
    for (const auto& d : devices)
        rows.push_back({orDash(printableText(d.ID, 64)), nameOf(d), roleText(d),
                        orDash(printableText(d.LastAddress, 300)), orDash(printableText(d.CertFingerprint, 128)),
                        d.Enabled ? "yes" : "no"});
    std::array<std::size_t, kColumns> width{};
    for (const auto& row : rows)
        for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], shownWidth(row[c]));
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            line += row[c];
            if (c + 1 < kColumns) line += std::string(width[c] - shownWidth(row[c]) + 2, ' ');
        }
        printLine(line);
    }
    return 0;
}

int removeTrusted(config::ConfigStore& store, const std::string& typed, std::optional<config::DeviceRole> onlyRole) {
    const std::string id = relayauth::NormalizeDeviceID(typed);
    std::vector<config::TrustedDevice> found;
    for (const auto& d : store.Snapshot().TrustedDevices)
        if (relayauth::NormalizeDeviceID(d.ID) == id && (!onlyRole || d.Role == *onlyRole)) found.push_back(d);
    if (found.empty()) {
        printError("no trusted PC has the ID " + printableText(typed, 64) +
                   (onlyRole ? " as a " + std::string(config::deviceRoleName(*onlyRole)) : std::string()) +
                   " (see brindle-cli trusted list)");
        return 1;
    }
    int status = 0;
    std::vector<config::DeviceRole> done;
    for (const auto& d : found) {
        if (std::find(done.begin(), done.end(), d.Role) != done.end()) continue;
        done.push_back(d.Role);
        // As the desktop program removes it with no engine running: the record goes, so the PC
        // needs a one-time password again.
        if (auto st = store.RevokeTrusted(d.ID, d.Role); !st) {
            printError("could not remove " + nameOf(d) + ": " + st.error().message());
            status = 1;
            continue;
        }
        printLine("Removed " + nameOf(d) + " (" + d.ID + ", " + roleText(d) + ")");
    }
    return status;
}

}  // namespace

int runTrusted(const CommonOptions& opts) {
    auto args = parseCommandArgs(opts.rest, {"role"});
    if (!args) return 2;
    const auto& words = args->positional;
    const bool list = words.size() == 1 && words[0] == "list" && !args->has("role");
    const bool remove = words.size() == 2 && words[0] == "remove";
    if (!list && !remove) {
        printError("use trusted list, or trusted remove ID [--role host|controller]");
        return 2;
    }
    std::optional<config::DeviceRole> role;
    if (args->has("role")) {
        role = config::deviceRoleFromName(args->named["role"]);
        if (*role == config::DeviceRole::other) {
            printError("--role must be host or controller");
            return 2;
        }
    }
    auto local = openStore(opts);
    if (!local) return 1;
    return list ? listTrusted(*local->store) : removeTrusted(*local->store, words[1], role);
}

}  // namespace brindle::cli
