#pragma once
// The configuration file on disk: its folder, reading it whole, replacing it whole.
#include <filesystem>
#include <memory>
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

// Writes `text` to a temporary file of its own beside `path` (mode 0600 before any content goes
// in) and renames it over `path`. A failure leaves the old file whole. Nothing is flushed to
// disk: ConfigFiles of the platform does that.
[[nodiscard]] Status replaceConfigFile(const std::filesystem::path& path, std::string_view text);

// The temporary name for a new version of `path`: unique to this write, so that two processes
// saving at once never write into one file.
[[nodiscard]] std::filesystem::path uniqueTempPath(const std::filesystem::path& path);

// How the store keeps its file when several processes share the folder (the desktop program
// and brindle-cli): whole-file replacement that survives a crash, and a lock that serialises
// read-modify-write cycles between processes. The platform supplies the real one.
class ConfigFiles {
public:
    // Held for as long as it lives.
    class Lock {
    public:
        virtual ~Lock() = default;
    };
    virtual ~ConfigFiles() = default;
    // Replaces `path` with `text` so that no reader ever sees a partial file, flushed to disk
    // with its folder before it returns.
    [[nodiscard]] virtual Status replace(const std::filesystem::path& path, std::string_view text) const = 0;
    // An exclusive lock on `lockFile` (created when missing), waiting while another process
    // holds it; holders keep it only for one read-modify-write.
    [[nodiscard]] virtual Result<std::unique_ptr<Lock>> lock(const std::filesystem::path& lockFile) const = 0;
};

// Without the platform: replaceConfigFile, and a lock within this process only.
[[nodiscard]] std::unique_ptr<ConfigFiles> processLocalConfigFiles();

}  // namespace brindle::config
