// brindle-cli host: accept controllers until interrupted.
#include "cli/clipboard_options.h"
#include "cli/commands.h"
#include "cli/event_lines.h"
#include "cli/file_options.h"
#include "core/base/signal.h"
#include "cli/setup.h"
#include "platform/interrupt.h"

namespace brindle::cli {

int runHost(const CommonOptions& opts) {
    std::set<std::string> names{"port", "source", "listen"};
    std::set<std::string> switches{"require-secure-pairing"};
    names.insert(kFileOptionNames.begin(), kFileOptionNames.end());
    switches.insert(kHostFileSwitches.begin(), kHostFileSwitches.end());
    auto args = parseCommandArgs(opts.rest, names, switches);
    if (!args) return 2;
    auto fileOptions = readFileOptions(*args);
    if (!fileOptions) return 2;
    if (!args->positional.empty()) {
        printError("host takes no arguments");
        return 2;
    }
    std::optional<int> port;
    if (args->has("port")) {
        port = parseInRange(args->named["port"], 1, 65535);
        if (!port) {
            printError("listen port must be between 1 and 65535");
            return 2;
        }
    }
    const std::string bindHost = args->has("listen") ? args->named["listen"] : std::string();
    if (args->has("listen") && bindHost.empty()) {
        printError("--listen needs a local address, for example 127.0.0.1");
        return 2;
    }
    std::string source = args->has("source") ? args->named["source"] : "screen";
    frontend::MediaChoice choice;
    if (source == "test-pattern") {
        choice = frontend::MediaChoice::testPattern;
    } else if (source == "screen") {
        choice = frontend::MediaChoice::screen;
    } else {
        printError("--source must be screen or test-pattern");
        return 2;
    }
    OneShot interrupted;
    platform::InterruptWatcher watcher([&] { interrupted.set(); });

    engine::EngineCallbacks cb;
    auto transfers = std::make_shared<TransferLines>("host: ", opts.verbose);
    auto printer = std::make_shared<EventPrinter>(LineSide::host);
    const bool verbose = opts.verbose;
    cb.Event = [transfers, printer, verbose](const engine::EngineEvent& e) {
        // Transfers print their own lines: progress only when asked for.
        if (const auto* t = std::get_if<engine::TransferEvent>(&e)) return transfers->onEvent(*t);
        if (const auto* code = std::get_if<engine::PairCodeIssued>(&e)) printLine(code->text);
        // Every item that crosses is a line, even one like the last.
        if (printClipboardEvent(e)) return;
        (void)printer->print(e);
        if (!verbose) return;
        if (auto* h = std::get_if<engine::HandshakeEnded>(&e); h && !h->admitted)
            printLine("log: connection from " + h->remoteAddress + " turned away: " + h->reason);
        if (auto* h = std::get_if<engine::HostEvent>(&e); h && h->kind == engine::HostEventKind::sessionStarted)
            printLine("log: the session with " + h->peerName + " speaks " + protocol::describe(h->protocol));
        if (auto* d = std::get_if<engine::InputDropped>(&e))
            printLine("log: input from " + d->peerName + " dropped: it may only view this PC");
    };
    auto e = startEngine(opts, choice, cb, " (use --source test-pattern without a display)",
                         [](config::ConfigStore& store) { printLine("Device ID: " + store.Snapshot().DeviceID); },
                         args->has("require-secure-pairing"));
    if (!e) return 1;
    e->engine->SetFileSettings(fileSettings(*fileOptions, e->local.store->Snapshot()));
    config::AppConfig cfg = e->local.store->Snapshot();
    const int listenPort = port.value_or(static_cast<int>(cfg.ListenPort));
    if (auto st = e->engine->StartListener(listenPort, bindHost); !st) {
        printError(bindHost.empty() ? st.error().message()
                                    : "cannot listen on " + bindHost + ": " + st.error().message());
        return 1;
    }
    (void)interrupted.waitUntil();
    e->engine->Close();
    return 0;
}

}  // namespace brindle::cli
