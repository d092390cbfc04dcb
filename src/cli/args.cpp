#include "cli/args.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace brindle::cli {

namespace {

// The value of an option given as "--name value" or "--name=value"; none, said on standard
// error, when it is missing or is itself an option.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                                       const std::string& what) {
    const std::string& a = args[i];
    std::string value;
    if (a.size() > name.size() + 2 && a[name.size() + 2] == '=') {
        value = a.substr(name.size() + 3);
    } else if (i + 1 < args.size() && !looksLikeOption(args[i + 1])) {
        value = args[++i];
    } else {
        printError("--" + name + " needs " + what +
                   (i + 1 < args.size() ? " (write --" + name + "=VALUE for a value that begins with a dash)" : ""));
        return std::nullopt;
    }
    if (value.empty()) {
        printError("--" + name + " needs " + what);
        return std::nullopt;
    }
    return value;
}

bool isOption(const std::string& a, const std::string& name) {
    return a == "--" + name || a.starts_with("--" + name + "=");
}

}  // namespace

bool looksLikeOption(const std::string& arg) { return arg.size() > 1 && arg.front() == '-'; }

bool asksForHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

std::optional<CommonOptions> parseCommon(const std::vector<std::string>& args) {
    CommonOptions opts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (isOption(a, "config-dir")) {
            auto dir = optionValue(args, i, "config-dir", "a folder");
            if (!dir) return std::nullopt;
            opts.configDir = *dir;
        } else if (a == "--verbose") {
            opts.verbose = true;
        } else if (isOption(a, "protocol")) {
            auto v = optionValue(args, i, "protocol", "1 or 2");
            if (!v) return std::nullopt;
            if (*v != "1" && *v != "2") {
                printError("--protocol must be 1 or 2");
                return std::nullopt;
            }
            opts.protocol = *v == "1" ? 1 : 2;
        } else if (isOption(a, "relay-roots")) {
            auto file = optionValue(args, i, "relay-roots", "a file");
            if (!file) return std::nullopt;
            opts.relayRoots = *file;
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
        // "-" alone is a value: standard input.
        if (!looksLikeOption(a)) {
            out.positional.push_back(a);
            continue;
        }
        if (!a.starts_with("--")) {
            printError("unknown option " + a);
            return std::nullopt;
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
        } else if (i + 1 < args.size() && !looksLikeOption(args[i + 1])) {
            out.named[name] = args[++i];
        } else {
            printError("--" + name + " needs a value" +
                       (i + 1 < args.size() ? " (write --" + name + "=VALUE for a value that begins with a dash)" : ""));
            return std::nullopt;
        }
    }
    return out;
}

std::optional<int> parseInRange(const std::string& text, int min, int max) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be the number: "12x", "" and " 5" fail, as does a value too large for
    // int.
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return std::nullopt;
    return v;
}

namespace {
// One lock serves both streams, so lines and errors do not mix on a shared terminal.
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

void printErrorLine(const std::string& line) {
    std::lock_guard lk(printMu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace brindle::cli
