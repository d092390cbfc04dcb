/*
 * Answers questions about the host from environment variables, gethostname and /proc, keeping no
 * state of its own; a value that cannot be had comes back as an error, an empty string or nullopt.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/platform.h"

namespace brindle::platform {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}
}  // namespace

// An empty variable falls through like an unset one: with only HOME=/home/u set, the result is
// /home/u/.config.
Result<fs::path> appDataDirectory() {
    if (auto v = env("APPDATA"); v && !v->empty()) return fs::path(*v);
    if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty()) return fs::path(*v);
    if (auto v = env("HOME"); v && !v->empty()) return fs::path(*v) / ".config";
    return fail("%AppData% is not defined");
}

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte is held back, so a name cut short still ends in a zero.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::optional<fs::path> executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

ManagedRelaySources managedRelaySources() {
    return ManagedRelaySources{
        [] { return env("QEL_RELAY_URL"); },
        []() -> std::optional<fs::path> { return fs::path("/etc/Corvanel/Brindle/relay.url"); },
        [] { return executableDirectory(); },
    };
}

}  // namespace brindle::platform
