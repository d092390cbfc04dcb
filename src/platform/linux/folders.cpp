/*
 * Finds the user's configuration root from the environment and the running program's location from
 * the proc file system.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <string>

namespace brindle::platform {
namespace fs = std::filesystem;

Result<fs::path> appDataDirectory() {
    // Turns an unset variable into an empty string, so unset and empty are treated alike below.
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    if (auto v = env("APPDATA"); !v.empty()) return fs::path(v);
    if (auto v = env("XDG_CONFIG_HOME"); !v.empty()) return fs::path(v);
    // With only HOME=/home/u set, the result is /home/u/.config.
    if (auto v = env("HOME"); !v.empty()) return fs::path(v) / ".config";
    return fail("%AppData% is not defined");
}

std::optional<fs::path> executablePath() {
    std::error_code ec;
    // The error code overload reports failure without throwing.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::optional<fs::path> executableDirectory() {
    auto exe = executablePath();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

}  // namespace brindle::platform
