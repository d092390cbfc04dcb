#pragma once
// The environment of a user of its own for brindle-cli: no display, no relay from outside, its
// own data folders under `home`.
#include <filesystem>
#include <map>
#include <string>

namespace brindle::testing {

inline std::map<std::string, std::string> cliUserEnvironment(const std::filesystem::path& home) {
    return {{"HOME", (home / "home").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"APPDATA", ""},
            {"DISPLAY", ""},
            {"QEL_RELAY_URL", ""}};
}

}  // namespace brindle::testing
