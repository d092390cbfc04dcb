#pragma once
// Protects the private key for the current user account: DPAPI on Windows; on Linux
// AES-256-GCM under a per-user key file mixed with the machine and user IDs.
#include <filesystem>
#include <memory>

#include "core/config/key_protector.h"

namespace brindle::platform {

// `keyDirectory` overrides where the per-user key lives (tests); empty means the default.
std::unique_ptr<config::KeyProtector> makeKeyProtector(const std::filesystem::path& keyDirectory = {});

}  // namespace brindle::platform
