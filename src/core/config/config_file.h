#pragma once
// The configuration file on disk: its folder, reading it whole, replacing it whole.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace brindle::config {

// The folder under the application-data folder: "<appData>/Corvanel/Brindle Test".
[[nodiscard]] std::filesystem::path configDirectoryUnder(const std::filesystem::path& appData);

// Creates every missing level of `dir`, each with permission bits 0700.
[[nodiscard]] Status makeConfigDirectories(const std::filesystem::path& dir);

// The whole file; ErrorCode::notFound when it does not exist. Refuses files over 16 MiB.
[[nodiscard]] Result<std::string> readConfigFile(const std::filesystem::path& path);

// Writes `text` to `path` + ".tmp" (mode 0600 before any content goes in) and renames it over
// `path`. A failure leaves the old file whole.
[[nodiscard]] Status replaceConfigFile(const std::filesystem::path& path, std::string_view text);

}  // namespace brindle::config
