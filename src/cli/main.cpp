// Headless front end over the same configuration and engine as the desktop program.
#include <cstdio>
#include <string>
#include <vector>

#include "brindle_version.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/exit_status.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const brindle::cli::CommonOptions&);
    const char* usage;  // the synopsis and what it does, as the overall help lists it
};

const Command kCommands[] = {
    {"id", brindle::cli::runId,
     "  id                    print this PC's device ID, name, certificate fingerprint and\n"
     "                        configuration path\n"},
    {"host", brindle::cli::runHost,
     "  host [--port N] [--listen ADDRESS] [--source screen|test-pattern] [--require-secure-pairing]\n"
     "       [--receive-dir DIR] [--refuse-files]\n"
     "                        accept controllers until interrupted (Ctrl+C), streaming the\n"
     "                        screen, or a generated pattern that shows where input lands;\n"
     "                        --listen keeps the host on one local address (e.g. 127.0.0.1);\n"
     "                        --require-secure-pairing refuses pairing by code from programs\n"
     "                        that cannot pair securely (trusted controllers still connect);\n"
     "                        each controller that connects is printed with its device ID and\n"
     "                        address; clipboard items that cross are printed as lines\n"
     "                        \"host: Clipboard …\" (the clipboard of the display is shared with\n"
     "                        v2 controllers); --receive-dir DIR: where received files go\n"
     "                        (default the Downloads folder), each printed as \"host: Received\n"
     "                        file …\"; --refuse-files refuses every file offered\n"},
    {"connect", brindle::cli::runConnect,
     "  connect ADDRESS [--code CODE] [--seconds N] [--snapshot FILE] [--click X,Y] [--type TEXT]\n"
     "          [--type-lines FILE|-] [--snapshot-lines FILE|-] [--stats] [--monitor N|all]\n"
     "          [--list-monitors] [--pair-again] [--clipboard-print] [--clipboard-send TEXT]\n"
     "          [--share-clipboard] [--receive-dir DIR] [--send PATH…]\n"
     "                        connect to a host by address, or by device ID through the relay,\n"
     "                        and stay in the session until it ends or N seconds pass; once the\n"
     "                        first picture arrived, click at X,Y (0..9999 across and down the\n"
     "                        remote screen) and type TEXT, then type each line of FILE (- for\n"
     "                        standard input) with Enter as it is read; write the last picture\n"
     "                        as PNG at the end; --snapshot-lines: each line read names a file\n"
     "                        that gets the picture shown at that moment (PPM if it ends in\n"
     "                        .ppm, else PNG), renamed into place once complete; --stats: once\n"
     "                        a second a line \"stats: fps=F updates=U size=WxH quality=Q\n"
     "                        down=NB/s up=NB/s rtt=Tms route=lan|relay\n"
     "                        protocol=v1|v2(FEATURES)\", with - for what the session has not\n"
     "                        measured (fps, quality and rtt need a host that speaks v2 with\n"
     "                        rtt; updates counts picture payloads, several to a frame);\n"
     "                        --monitor shows the host's monitor N, or all of them, before any\n"
     "                        input;\n"
     "                        --list-monitors prints the host's monitors as it tells them;\n"
     "                        --pair-again proves --code to a host that took back its trust in\n"
     "                        this PC though this PC still trusts it;\n"
     "                        --clipboard-print prints each text the host's clipboard sends\n"
     "                        (\"client: Clipboard from NAME: …\" and its first 100 lines);\n"
     "                        --clipboard-send puts TEXT on the host's clipboard;\n"
     "                        --share-clipboard shares this display's clipboard both ways;\n"
     "                        without any of them the host's clipboard is refused;\n"
     "                        --send sends the files and folders after it to the host once\n"
     "                        connected, a line per file, and waits for the result;\n"
     "                        --receive-dir DIR: where files the host sends go;\n"
     "                        exits 3 when the host refused, 4 when it could not be reached,\n"
     "                        5 for a missing, wrong or expired code, 6 when it timed out\n"},
    {"relay", brindle::cli::runRelay,
     "  relay [ADDRESS | --clear]\n"
     "                        show, set or clear this PC's Internet relay address\n"
     "                        (ws://HOST:PORT/relay#TOKEN or wss://...)\n"},
    {"online", brindle::cli::runOnline, "  online                ask the relay which trusted hosts are online\n"},
    {"trusted", brindle::cli::runTrusted,
     "  trusted list          the PCs this PC trusts: ID, name, role, last address, certificate\n"
     "                        fingerprint and whether the entry is enabled, one row each\n"
     "  trusted remove ID [--role host|controller]\n"
     "                        take back the trust of that PC (in both roles unless --role says\n"
     "                        one): it needs a one-time password to pair again\n"},
};

constexpr const char* kCommonOptions =
    "options for every command:\n"
    "  --config-dir DIR   the folder that holds config.json (default: the user's folder)\n"
    "  --verbose          also print a log line for each connection the host turned away and\n"
    "                     what each session speaks\n"
    "  --relay-roots FILE trust the PEM certificates in FILE for a wss relay (a private authority)\n"
    "  --protocol 1|2     the newest protocol version to speak (default 2; 1 sends what every\n"
    "                     older peer expects, for comparing or troubleshooting)\n"
    "  --help             show the help of the command and do nothing else\n"
    "  --version          show the version (first argument only)\n"
    "\n"
    "A value that begins with a dash is written --name=VALUE. Exit status: 0 done, 1 failed,\n"
    "2 the command line is wrong; connect also 3 to 6.\n";

std::string usage() {
    std::string text = "usage: brindle-cli <command> [options]\n\ncommands:\n";
    for (const auto& c : kCommands) text += c.usage;
    return text + "\n" + kCommonOptions;
}

std::string commandUsage(const Command& c) {
    return std::string("usage: brindle-cli ") + c.name + " ...\n\n" + c.usage + "\n" + kCommonOptions;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brindle::cli;
    if (brindle::printVersionIfAsked(argc, argv, "brindle-cli")) return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitOk;
    }
    auto opts = parseCommon(args);
    if (!opts) return kExitUsage;
    const bool help = asksForHelp(opts->rest);
    if (opts->rest.empty() || (help && looksLikeOption(opts->rest[0]))) {
        std::fputs(usage().c_str(), help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    const std::string& command = opts->rest[0];
    for (const auto& c : kCommands) {
        if (command != c.name) continue;
        // Help is all a command does when asked for it: nothing is opened or saved.
        if (help) {
            std::fputs(commandUsage(c).c_str(), stdout);
            return kExitOk;
        }
        return c.run(*opts);
    }
    std::fprintf(stderr, "brindle-cli: unknown command \"%s\"\n\n%s", command.c_str(), usage().c_str());
    return kExitUsage;
}
