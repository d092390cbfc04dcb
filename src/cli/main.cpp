// Headless front end over the same configuration and engine as the desktop program.
#include <cstdio>
#include <string>
#include <vector>

#include "brindle_version.h"
#include "cli/args.h"
#include "cli/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: brindle-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  id                    print this PC's device ID, name, certificate fingerprint and\n"
    "                        configuration path\n"
    "  host [--port N] [--listen ADDRESS] [--source screen|test-pattern] [--require-secure-pairing]\n"
    "                        accept controllers until interrupted (Ctrl+C), streaming the\n"
    "                        screen, or a generated pattern that shows where input lands;\n"
    "                        --listen keeps the host on one local address (e.g. 127.0.0.1);\n"
    "                        --require-secure-pairing refuses pairing by code from programs\n"
    "                        that cannot pair securely (trusted controllers still connect);\n"
    "                        clipboard items that cross are printed as lines \"host: Clipboard\n"
    "                        …\" (the clipboard of the display is shared with v2 controllers)\n"
    "  connect ADDRESS [--code CODE] [--seconds N] [--snapshot FILE] [--click X,Y] [--type TEXT]\n"
    "          [--type-lines FILE|-] [--snapshot-lines FILE|-] [--stats] [--monitor N|all]\n"
    "          [--list-monitors] [--clipboard-print] [--clipboard-send TEXT] [--share-clipboard]\n"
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
    "                        --clipboard-print prints each text the host's clipboard sends\n"
    "                        (\"client: Clipboard from NAME: …\" and its first 100 lines);\n"
    "                        --clipboard-send puts TEXT on the host's clipboard;\n"
    "                        --share-clipboard shares this display's clipboard both ways;\n"
    "                        without any of them the host's clipboard is refused\n"
    "  relay [ADDRESS | --clear]\n"
    "                        show, set or clear this PC's Internet relay address\n"
    "                        (ws://HOST:PORT/relay#TOKEN or wss://...)\n"
    "  online                ask the relay which trusted hosts are online\n"
    "\n"
    "options for every command:\n"
    "  --config-dir DIR   the folder that holds config.json (default: the user's folder)\n"
    "  --verbose          also print a log line for each connection the host turned away and\n"
    "                     what each session speaks\n"
    "  --relay-roots FILE trust the PEM certificates in FILE for a wss relay (a private authority)\n"
    "  --protocol 1|2     the newest protocol version to speak (default 2; 1 sends what every\n"
    "                     older peer expects, for comparing or troubleshooting)\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace brindle::cli;
    if (brindle::printVersionIfAsked(argc, argv, "brindle-cli")) return 0;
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
    if (command == "relay") return runRelay(*opts);
    if (command == "online") return runOnline(*opts);
    std::fprintf(stderr, "brindle-cli: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
    return 2;
}
