/*
 * Gathers the platform's pieces into the options of a configuration store and returns the store
 * together with the objects it borrows.
 */
#include "frontend/local_store.h"

#include "core/config/config_file.h"
#include "platform/config_files.h"
#include "platform/folders.h"
#include "platform/key_protection.h"
#include "platform/machine.h"

namespace brindle::frontend {

Result<LocalStore> openLocalStore(const std::optional<std::filesystem::path>& configDir) {
    config::ConfigOptions options;
    if (configDir) {
        options.directory = *configDir;
    } else {
        // Looked up only without an explicit directory, so a caller who names one does not depend
        // on the environment.
        auto appData = platform::appDataDirectory();
        if (!appData) return fail(appData.error());
        options.directory = config::configDirectoryUnder(*appData);
    }
    LocalStore local;
    local.protector = platform::makeKeyProtector();
    // A borrowed pointer: moving the unique_ptr out with the result leaves the object at its
    // address, so it stays valid.
    options.protector = local.protector.get();
    local.files = platform::makeConfigFiles();
    options.files = local.files.get();
    options.hostName = platform::hostName();
    options.managedRelay = platform::managedRelaySources();
    auto store = config::ConfigStore::NewConfigStore(std::move(options));
    if (!store) return fail(store.error());
    local.store = std::move(*store);
    return local;
}

}  // namespace brindle::frontend
