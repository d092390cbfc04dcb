// Headless front end over the same configuration and engine as the desktop program.
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <atomic>
#include <charconv>
#include <mutex>

#include "core/base/signal.h"
#include "core/config/config_store.h"
#include "cli/png.h"
#include "cli/text_keys.h"
#include "core/engine/remote_engine.h"
#include "core/engine/streaming_media.h"
#include "core/stream/test_pattern.h"
#include "core/identity/identity.h"
#include "platform/interrupt.h"
#include "platform/media.h"
#include "platform/network.h"
#include "platform/platform.h"

namespace {
using namespace brindle;

constexpr const char* kUsage =
    "usage: brindle-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  id                    print this PC's device ID, name, certificate fingerprint and\n"
    "                        configuration path\n"
    "  host [--port N] [--source screen|test-pattern]\n"
    "                        accept controllers until interrupted (Ctrl+C), streaming the\n"
    "                        screen, or a generated pattern that shows where input lands\n"
    "  connect ADDRESS [--code CODE] [--seconds N] [--snapshot FILE] [--click X,Y] [--type TEXT]\n"
    "                        connect to a host by address (or device ID) and stay in the\n"
    "                        session until it ends or N seconds pass; once the first picture\n"
    "                        arrived, click at X,Y (0..9999 across and down the remote screen)\n"
    "                        and type TEXT; write the last picture as PNG at the end\n"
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

// Prints lines whole even when engine threads report at once.
std::mutex printMu;
void printLine(const std::string& line) {
    std::lock_guard lk(printMu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<int> parseInRange(const std::string& text, int min, int max) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return std::nullopt;
    return v;
}
std::optional<int> parsePositive(const std::string& text, int max) { return parseInRange(text, 1, max); }

// Named options of a command: "--name value" or "--name=value".
struct CommandArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
};
std::optional<CommandArgs> parseCommandArgs(const std::vector<std::string>& args, const std::set<std::string>& names) {
    CommandArgs out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("--")) {
            out.positional.push_back(a);
            continue;
        }
        auto eq = a.find('=');
        std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (!names.contains(name)) {
            std::fprintf(stderr, "brindle-cli: unknown option %s\n", a.c_str());
            return std::nullopt;
        }
        if (eq != std::string::npos) {
            out.named[name] = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            out.named[name] = args[++i];
        } else {
            std::fprintf(stderr, "brindle-cli: --%s needs a value\n", name.c_str());
            return std::nullopt;
        }
    }
    return out;
}

int runHost(const CommonOptions& opts) {
    auto args = parseCommandArgs(opts.rest, {"port", "source"});
    if (!args) return 2;
    if (!args->positional.empty()) {
        std::fprintf(stderr, "brindle-cli: host takes no arguments\n");
        return 2;
    }
    std::optional<int> port;
    if (args->named.contains("port")) {
        port = parsePositive(args->named["port"], 65535);
        if (!port) {
            std::fprintf(stderr, "brindle-cli: listen port must be between 1 and 65535\n");
            return 2;
        }
    }
    std::string source = args->named.contains("source") ? args->named["source"] : "screen";
    std::shared_ptr<HostMedia> media;
    if (source == "test-pattern") {
        auto desk = std::make_shared<TestPatternDesk>();
        media = std::make_shared<StreamingHostMedia>(desk, desk, processHostShared());
    } else if (source == "screen") {
        auto screen = platform::makeScreenSource();
        if (!screen) {
            std::fprintf(stderr, "brindle-cli: cannot capture the screen: %s (use --source test-pattern without a display)\n",
                         screen.error().message().c_str());
            return 1;
        }
        auto injector = platform::makeInjector();
        if (!injector) {
            std::fprintf(stderr, "brindle-cli: cannot inject input: %s\n", injector.error().message().c_str());
            return 1;
        }
        media = std::make_shared<StreamingHostMedia>(std::shared_ptr<ScreenSource>(std::move(*screen)),
                                                     std::shared_ptr<InputInjector>(std::move(*injector)),
                                                     processHostShared());
    } else {
        std::fprintf(stderr, "brindle-cli: --source must be screen or test-pattern\n");
        return 2;
    }
    auto opened = openStore(opts);
    if (!opened) return 1;
    auto network = platform::makeNetwork();
    OneShot interrupted;
    platform::InterruptWatcher watcher([&] { interrupted.set(); });

    EngineCallbacks cb;
    cb.Status = [](std::string role, std::string text) { printLine(role + ": " + text); };
    cb.PairCode = [](std::string code, auto) { printLine("One-time password: " + code); };
    AppConfig cfg = opened->store->Snapshot();
    printLine("Device ID: " + cfg.DeviceID);
    auto engine = RemoteEngine::NewRemoteEngine(*opened->store, cb, {network.get(), media});
    if (!engine) {
        std::fprintf(stderr, "brindle-cli: %s\n", engine.error().message().c_str());
        return 1;
    }
    if (auto st = (*engine)->StartListener(port.value_or(static_cast<int>(cfg.ListenPort))); !st) {
        std::fprintf(stderr, "brindle-cli: %s\n", st.error().message().c_str());
        return 1;
    }
    interrupted.waitUntil();
    (*engine)->Close();
    engine->reset();
    return 0;
}

// A click (move, press, release) and key strokes, in order.
void sendScriptedInput(RemoteEngine& engine, const std::optional<std::pair<std::int64_t, std::int64_t>>& click,
                       const std::optional<std::vector<cli::KeyStroke>>& strokes) {
    auto send = [&](const InputEvent& e) {
        if (auto st = engine.SendInput(e); !st) printLine("client: input not sent: " + st.error().message());
    };
    if (click) {
        auto [x, y] = *click;
        send({"move", x, y});
        send({"button", x, y, 1, true});
        send({"button", x, y, 1, false});
    }
    if (strokes) {
        constexpr std::int64_t kShift = 0x10;
        for (const auto& k : *strokes) {
            if (k.shift) send({"key", 0, 0, 0, true, kShift});
            send({"key", 0, 0, 0, true, k.vk});
            send({"key", 0, 0, 0, false, k.vk});
            if (k.shift) send({"key", 0, 0, 0, false, kShift});
        }
    }
}

int runConnect(const CommonOptions& opts) {
    auto args = parseCommandArgs(opts.rest, {"code", "seconds", "snapshot", "click", "type"});
    if (!args) return 2;
    if (args->positional.size() != 1) {
        std::fprintf(stderr, "brindle-cli: connect needs one address\n");
        return 2;
    }
    std::optional<int> seconds;
    if (args->named.contains("seconds")) {
        seconds = parsePositive(args->named["seconds"], 7 * 24 * 3600);
        if (!seconds) {
            std::fprintf(stderr, "brindle-cli: --seconds needs a whole number of seconds above 0\n");
            return 2;
        }
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> click;
    if (args->named.contains("click")) {
        const std::string& c = args->named["click"];
        auto comma = c.find(',');
        std::optional<int> x, y;
        if (comma != std::string::npos) {
            x = parseInRange(c.substr(0, comma), 0, 9999);
            y = parseInRange(c.substr(comma + 1), 0, 9999);
        }
        if (!x || !y) {
            std::fprintf(stderr, "brindle-cli: --click needs X,Y from 0 to 9999\n");
            return 2;
        }
        click = std::make_pair(std::int64_t{*x}, std::int64_t{*y});
    }
    std::optional<std::vector<cli::KeyStroke>> strokes;
    if (args->named.contains("type")) {
        strokes = cli::keyStrokesFor(args->named["type"]);
        if (!strokes) {
            std::fprintf(stderr, "brindle-cli: --type has a character that a US keyboard cannot type\n");
            return 2;
        }
    }
    auto opened = openStore(opts);
    if (!opened) return 1;
    auto network = platform::makeNetwork();
    OneShot interrupted, established, ended, failed, firstFrame;
    std::mutex frameMu;
    std::shared_ptr<const RemoteFrame> latest;
    platform::InterruptWatcher watcher([&] { interrupted.set(); });

    EngineCallbacks cb;
    cb.Status = [&](std::string role, std::string text) {
        if (role == "host") return;
        printLine("client: " + text);
        // Any other line before the session starts is the attempt's one failure line.
        if (!established.isSet() && !text.starts_with("Connecting") && !text.starts_with("Connected securely"))
            failed.set();
    };
    cb.Frame = [&](std::shared_ptr<const RemoteFrame> frame) {
        {
            std::lock_guard lk(frameMu);
            latest = std::move(frame);
        }
        firstFrame.set();
    };
    cb.ClientConnection = [&](bool connected, std::string) {
        if (connected)
            established.set();
        else if (established.isSet())
            ended.set();
    };
    auto engine = RemoteEngine::NewRemoteEngine(*opened->store, cb, {network.get(), nullptr});
    if (!engine) {
        std::fprintf(stderr, "brindle-cli: %s\n", engine.error().message().c_str());
        return 1;
    }
    std::string code = args->named.contains("code") ? args->named["code"] : std::string();
    if (auto st = (*engine)->Connect(args->positional[0], code); !st) {
        std::fprintf(stderr, "brindle-cli: %s\n", st.error().message().c_str());
        return 1;
    }
    // Until the session starts, only a failure or Ctrl+C stops us; the seconds count from the start.
    int first = waitAny({&established, &failed, &interrupted});
    bool ok = first == 0;
    if (ok) {
        std::optional<Clock::time_point> deadline;
        if (seconds) deadline = Clock::now() + std::chrono::seconds(*seconds);
        if ((click || strokes) && waitAny({&firstFrame, &ended, &interrupted}, deadline) == 0)
            sendScriptedInput(**engine, click, strokes);
        waitAny({&ended, &interrupted}, deadline);
    }
    (*engine)->Close();
    engine->reset();
    if (args->named.contains("snapshot")) {
        std::lock_guard lk(frameMu);
        if (!latest) {
            std::fprintf(stderr, "brindle-cli: no picture arrived to save\n");
            return 1;
        }
        if (auto st = cli::writePNG(args->named["snapshot"], *latest); !st) {
            std::fprintf(stderr, "brindle-cli: %s\n", st.error().message().c_str());
            return 1;
        }
    }
    return ok ? 0 : 1;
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
    if (command == "host") return runHost(*opts);
    if (command == "connect") return runConnect(*opts);
    std::fprintf(stderr, "brindle-cli: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
    return 2;
}
