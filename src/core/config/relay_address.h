#pragma once
// Rules for the Internet relay address: validation, the stored normal form, the split into
// the dialled address and the private token, and the managed sources.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace brindle::config {

// Values fixed per build (CMake cache variables); both empty unless the build sets them.
struct RelayBuildSettings {
    std::string defaultRelayURL;
    std::string retiredRelayHost;
};
const RelayBuildSettings& buildRelaySettings();

[[nodiscard]] Result<std::string> normalizeRelayURL(std::string_view text,
                                      const RelayBuildSettings& build = buildRelaySettings());
[[nodiscard]] Result<std::string> normalizeOptionalRelayURL(std::string_view text,
                                              const RelayBuildSettings& build = buildRelaySettings());
bool isLegacyBrokenRelayURL(std::string_view text, const RelayBuildSettings& build = buildRelaySettings());
[[nodiscard]] Result<std::string> relayConnectionURL(std::string_view address,
                                       const RelayBuildSettings& build = buildRelaySettings());
std::string relayAccessToken(std::string_view address);
// The build's default address in normal form, when it has a valid one.
std::optional<std::string> bakedRelayURL(const RelayBuildSettings& build = buildRelaySettings());

std::string parseManagedRelayFile(std::string_view contents);
std::optional<std::string> readManagedRelayFile(const std::filesystem::path& path,
                                                const RelayBuildSettings& build = buildRelaySettings());

// Where managed addresses come from; every lookup is made again on each call.
struct ManagedRelaySources {
    std::function<std::optional<std::string>()> environment;              // QEL_RELAY_URL
    // The machine-wide relay.url, only when it is one that no ordinary user can have written
    // (the platform checks its owner and who may change it).
    std::function<std::optional<std::filesystem::path>()> machineFile;
    std::function<std::optional<std::filesystem::path>()> executableDir;   // folder of the program
};
std::optional<std::string> discoverManagedRelay(const ManagedRelaySources& sources,
                                                const RelayBuildSettings& build = buildRelaySettings());

}  // namespace brindle::config
