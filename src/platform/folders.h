#pragma once
// Where this user's and this program's files are.
#include <filesystem>
#include <optional>

#include "core/base/error.h"

namespace brindle::platform {

// The user's roaming application-data folder, or "%AppData% is not defined".
[[nodiscard]] Result<std::filesystem::path> appDataDirectory();
// Where received files go: the user's Downloads folder (XDG_DOWNLOAD_DIR of user-dirs.dirs,
// else ~/Downloads; FOLDERID_Downloads on Windows). It may not exist yet.
[[nodiscard]] Result<std::filesystem::path> downloadsDirectory();
// The running program's full path and its folder.
std::optional<std::filesystem::path> executablePath();
std::optional<std::filesystem::path> executableDirectory();

}  // namespace brindle::platform
