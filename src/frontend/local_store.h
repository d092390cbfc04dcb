#pragma once
// Opening this user's configuration the way both front ends do: the platform's key
// protection, folders, host name and managed relay sources.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/base/error.h"
#include "core/config/config_store.h"
#include "core/config/key_protector.h"

namespace brindle::frontend {

// The store with the protector it borrows; members are destroyed store first.
// Members are destroyed in reverse: the store goes before what it uses.
struct LocalStore {
    std::unique_ptr<config::KeyProtector> protector;
    std::unique_ptr<config::ConfigFiles> files;
    std::unique_ptr<config::ConfigStore> store;
};

// config.json in `configDir`, or in "<appData>/Corvanel/Brindle Test" when none is given.
[[nodiscard]] Result<LocalStore> openLocalStore(const std::optional<std::filesystem::path>& configDir = std::nullopt);

}  // namespace brindle::frontend
