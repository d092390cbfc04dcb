#include "cli/args.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace brindle::cli {

std::optional<CommonOptions> parseCommon(const std::vector<std::string>& args) {
    CommonOptions opts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--config-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                printError("--config-dir needs a folder");
                return std::nullopt;
            }
            opts.configDir = args[++i];
        } else if (a.starts_with("--config-dir=")) {
            std::string dir = a.substr(std::strlen("--config-dir="));
            if (dir.empty()) {
                printError("--config-dir needs a folder");
                return std::nullopt;
            }
            opts.configDir = dir;
        } else if (a == "--verbose") {
            opts.verbose = true;
        } else if (a == "--protocol" || a.starts_with("--protocol=")) {
            std::string v = a.size() > 10 ? a.substr(11) : (i + 1 < args.size() ? args[++i] : std::string());
            if (v != "1" && v != "2") {
                printError("--protocol must be 1 or 2");
                return std::nullopt;
            }
            opts.protocol = v == "1" ? 1 : 2;
        } else if (a == "--relay-roots" || a.starts_with("--relay-roots=")) {
            std::string file = a.size() > 13 ? a.substr(14) : (i + 1 < args.size() ? args[++i] : std::string());
            if (file.empty()) {
                printError("--relay-roots needs a file");
                return std::nullopt;
            }
            opts.relayRoots = file;
        } else {
            opts.rest.push_back(a);
        }
    }
    return opts;
}

std::optional<CommandArgs> parseCommandArgs(const std::vector<std::string>& args, const std::set<std::string>& names,
                                            const std::set<std::string>& switches) {
    CommandArgs out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("--")) {
            out.positional.push_back(a);
            continue;
        }
        auto eq = a.find('=');
        std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (switches.contains(name)) {
            if (eq != std::string::npos) {
                printError("--" + name + " takes no value");
                return std::nullopt;
            }
            out.switches.insert(name);
            continue;
        }
        if (!names.contains(name)) {
            printError("unknown option " + a);
            return std::nullopt;
        }
        if (eq != std::string::npos) {
            out.named[name] = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            out.named[name] = args[++i];
        } else {
            printError("--" + name + " needs a value");
            return std::nullopt;
        }
    }
    return out;
}

std::optional<int> parseInRange(const std::string& text, int min, int max) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return std::nullopt;
    return v;
}

namespace {
std::mutex printMu;
}

void printLine(const std::string& line) {
    std::lock_guard lk(printMu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const std::string& text) {
    std::lock_guard lk(printMu);
    std::fprintf(stderr, "brindle-cli: %s\n", text.c_str());
}

}  // namespace brindle::cli
