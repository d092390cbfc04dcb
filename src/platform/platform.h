#pragma once
// Operating-system services behind small interfaces. One implementation per OS, chosen by
// the build; the core never sees which.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/config/key_protector.h"
#include "core/config/relay_address.h"

namespace brindle::platform {

// Protects the private key for the current user account.
// `keyDirectory` overrides where the per-user key lives (tests); empty means the default.
std::unique_ptr<KeyProtector> makeKeyProtector(const std::filesystem::path& keyDirectory = {});

// The user's roaming application-data folder, or "%AppData% is not defined".
Result<std::filesystem::path> appDataDirectory();
// The computer's host name; empty when the system reports none.
std::string hostName();
std::optional<std::filesystem::path> executableDirectory();
// Environment variable, QEL_RELAY_URL file under the machine-wide folder, file beside the program.
ManagedRelaySources managedRelaySources();

// True when this process may run: no other instance holds the per-session lock. The lock is
// held for the rest of the process.
bool acquireSingleInstance();

}  // namespace brindle::platform
