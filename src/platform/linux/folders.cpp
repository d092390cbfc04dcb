#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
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

namespace {

// XDG_DOWNLOAD_DIR="$HOME/Downloads" as user-dirs.dirs writes it: "$HOME" first or an absolute path.
std::optional<fs::path> userDirsDownload(const fs::path& file, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        if (value.empty() || value.front() != '/') return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

Result<fs::path> downloadsDirectory() {
    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv ? homeEnv : "";
    const char* configEnv = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = configEnv && *configEnv ? fs::path(configEnv) : fs::path(home) / ".config";
    if (auto dir = userDirsDownload(config / "user-dirs.dirs", home)) return *dir;
    if (home.empty()) return fail("HOME is not defined");
    return fs::path(home) / "Downloads";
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
