#include "platform/machine.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/folders.h"

namespace brindle::platform {
namespace fs = std::filesystem;

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

config::ManagedRelaySources managedRelaySources() {
    return config::ManagedRelaySources{
        []() -> std::optional<std::string> {
            const char* v = std::getenv("QEL_RELAY_URL");
            if (!v) return std::nullopt;
            return std::string(v);
        },
        []() -> std::optional<fs::path> { return fs::path("/etc/Corvanel/Brindle/relay.url"); },
        [] { return executableDirectory(); },
    };
}

}  // namespace brindle::platform
