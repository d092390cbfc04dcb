// Headless front end over the same configuration and engine as the desktop program.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>


#include "core/config/config_store.h"
#include "core/identity/identity.h"
#include "platform/platform.h"

namespace {
using namespace brindle;

constexpr const char* kUsage =
    "usage: brindle-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  id                    print this PC's device ID, name, certificate fingerprint and\n"
    "                        configuration path\n"
    "\n"
    "options for every command:\n"
    "  --config-dir DIR   the folder that holds config.json (default: the user's folder)\n";

struct CommonOptions {
    std::optional<std::string> configDir;
    std::vector<std::string> rest;
};

// Splits off the options every command takes; the rest is the command's own.
std::optional<CommonOptions> parseCommon(const std::vector<std::string>& args) {
    CommonOptions opts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--config-dir") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "brindle-cli: --config-dir needs a folder\n");
                return std::nullopt;
            }
            opts.configDir = args[++i];
        } else if (a.starts_with("--config-dir=")) {
            opts.configDir = a.substr(std::strlen("--config-dir="));
        } else {
            opts.rest.push_back(a);
        }
    }
    if (opts.configDir && opts.configDir->empty()) {
        std::fprintf(stderr, "brindle-cli: --config-dir needs a folder\n");
        return std::nullopt;
    }
    return opts;
}

struct OpenedStore {
    std::unique_ptr<KeyProtector> protector;
    std::unique_ptr<ConfigStore> store;
};

std::optional<OpenedStore> openStore(const CommonOptions& opts) {
    OpenedStore opened;
    opened.protector = platform::makeKeyProtector();
    ConfigOptions co;
    if (opts.configDir) {
        co.directory = *opts.configDir;
    } else {
        auto appData = platform::appDataDirectory();
        if (!appData) {
            std::fprintf(stderr, "brindle-cli: could not open the local identity: %s\n", appData.error().message().c_str());
            return std::nullopt;
        }
        co.directory = configDirectoryUnder(*appData);
    }
    co.protector = opened.protector.get();
    co.hostName = platform::hostName();
    co.managedRelay = platform::managedRelaySources();
    auto store = ConfigStore::open(std::move(co));
    if (!store) {
        std::fprintf(stderr, "brindle-cli: could not open the local identity: %s\n", store.error().message().c_str());
        return std::nullopt;
    }
    opened.store = std::move(*store);
    return opened;
}

int runId(const CommonOptions& opts) {
    if (opts.rest.size() > 1) {
        std::fprintf(stderr, "brindle-cli: id takes no arguments\n");
        return 2;
    }
    auto opened = openStore(opts);
    if (!opened) return 1;
    AppConfig cfg = opened->store->Snapshot();
    Identity id = opened->store->identity();
    std::printf("Device ID: %s\n", cfg.DeviceID.c_str());
    std::printf("Device name: %s\n", cfg.DeviceName.c_str());
    std::printf("Certificate fingerprint: %s\n", fingerprintDER(id.certificate.chain.front()).c_str());
    std::printf("Configuration: %s\n", opened->store->path().string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    auto opts = parseCommon(args);
    if (!opts) return 2;
    if (opts->rest.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& command = opts->rest[0];
    if (command == "id") return runId(*opts);
    std::fprintf(stderr, "brindle-cli: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
    return 2;
}
