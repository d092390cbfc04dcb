// brindle-cli connect: one controller session, optionally with scripted input, a snapshot, a
// choice of the host's monitor and the session's figures once a second.
#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <variant>

#include "cli/clipboard_options.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "core/net/host_port.h"
#include "cli/event_lines.h"
#include "cli/file_options.h"
#include "cli/png.h"
#include "cli/stats_line.h"
#include "cli/text_keys.h"
#include "core/base/signal.h"
#include "core/base/text.h"
#include "cli/setup.h"
#include "platform/interrupt.h"

namespace brindle::cli {

namespace {

using protocol::InputEvent;
using protocol::InputKind;

// A click (move, press, release) and typed text, in order.
void sendScriptedInput(engine::RemoteEngine& engine, const std::optional<std::pair<std::int64_t, std::int64_t>>& click,
                       const std::optional<std::string>& text) {
    auto send = [&](const InputEvent& e) {
        if (auto st = engine.SendInput(e); !st) printErrorLine("client: input not sent: " + st.error().message());
    };
    if (click) {
        auto [x, y] = *click;
        send({InputKind::move, x, y});
        send({InputKind::button, x, y, 1, true});
        send({InputKind::button, x, y, 1, false});
    }
    if (text) {
        auto events = typingEvents(*text, engine.SessionHas(protocol::Feature::text));
        if (!events) {
            printErrorLine("client: text not typed: the remote computer takes only what a US keyboard types");
            return;
        }
        for (const auto& e : *events) send(e);
    }
}

// Lines of a file or of standard input, read by a thread of their own so the session never
// waits on them. The reader may outlive the session (a read cannot be called off); it owns its
// share of this state, nothing else.
struct LineFeed {
    // Guards lines, which the reader thread fills and take() empties.
    std::mutex mu;
    std::deque<std::string> lines;
    OneSlot ready;

    static std::shared_ptr<LineFeed> start(const std::string& path) {
        auto feed = std::make_shared<LineFeed>();
        // The thread is detached, so it holds its own reference to the feed and a copy of the
        // path; it must not capture anything that lives in runConnect.
        std::thread([feed, path] {
            std::ifstream file;
            if (path != "-") file.open(path);
            std::istream& in = path == "-" ? std::cin : file;
            // After this message getline fails at once and the thread ends. The session itself
            // goes on, with no lines to type.
            if (!in) printError("cannot read " + path);
            for (std::string line; std::getline(in, line);) {
                {
                    std::lock_guard lk(feed->mu);
                    // getline drops the line break; it is put back here so that Enter is typed
                    // too, even after a last line that had none.
                    feed->lines.push_back(line + "\n");
                }
                // Raised after the line is queued and the lock is released, so a woken session
                // finds the line waiting.
                feed->ready.raise();
            }
        }).detach();
        return feed;
    }
    std::deque<std::string> take() {
        std::lock_guard lk(mu);
        // Takes the whole backlog at once and leaves an empty queue, so the lock is not held while
        // keys are sent.
        return std::exchange(lines, {});
    }
};

// "monitor 2: RIGHT-1 1920x1080 at 1920,0" and ", primary".
std::string monitorLine(const protocol::MonitorEntry& m) {
    return "monitor " + m.id + ": " + printableText(m.name, protocol::kMaxMonitorNameLength) + " " +
           std::to_string(m.width) + "x" + std::to_string(m.height) + " at " + std::to_string(m.x) + "," +
           std::to_string(m.y) + (m.primary ? ", primary" : "");
}

// What the host told of its monitors, and whether the session can choose among them.
struct MonitorNews {
    std::mutex mu;
    std::vector<protocol::MonitorEntry> latest;
    OneShot listed;   // a first list arrived
    OneShot without;  // the session has no "monitors"
};

// The port of an address typed with one, when it is not one a host can listen on.
std::optional<std::string> badPort(const std::string& address) {
    auto parts = net::splitHostPort(trimSpace(address));
    if (!parts || parts->second.empty() || parseInRange(parts->second, 1, 65535)) return std::nullopt;
    return "the port in " + address + " must be between 1 and 65535";
}

// After a changed identity: the way to trust the host's new key, once it is known to be right.
void printRemoveHint(const engine::ClientEvent& e, const config::ConfigStore& store) {
    std::string id = e.peerID;
    if (id.empty())
        if (auto record = store.FindTrustedByAddress(e.target, config::DeviceRole::host)) id = record->ID;
    if (id.empty()) return;
    printErrorLine("client: if the host was set up again, remove it with \"brindle-cli trusted remove " + id +
                   "\" and pair with its one-time password");
}

}  // namespace

int runConnect(const CommonOptions& opts) {
    std::set<std::string> names{"code", "seconds", "snapshot", "click", "type", "type-lines", "snapshot-lines", "monitor"};
    std::set<std::string> switches{"stats", "list-monitors", "pair-again"};
    names.insert(kFileOptionNames.begin(), kFileOptionNames.end());
    switches.insert(kConnectFileSwitches.begin(), kConnectFileSwitches.end());
    names.insert(kClipboardNamed.begin(), kClipboardNamed.end());
    switches.insert(kClipboardSwitches.begin(), kClipboardSwitches.end());
    auto args = parseCommandArgs(opts.rest, names, switches);
    if (!args) return 2;
    auto fileOptions = readFileOptions(*args);
    if (!fileOptions) return 2;
    auto clipOptions = parseClipboardOptions(*args);
    if (!clipOptions) return 2;
    ClipboardLink clip(*clipOptions);
    if (args->positional.size() != 1) {
        printError("connect needs one address");
        return 2;
    }
    if (auto bad = badPort(args->positional[0])) {
        printError(*bad);
        return 2;
    }
    std::optional<int> seconds;
    if (args->has("seconds")) {
        seconds = parseInRange(args->named["seconds"], 1, 7 * 24 * 3600);
        if (!seconds) {
            printError("--seconds needs a whole number of seconds above 0");
            return 2;
        }
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> click;
    if (args->has("click")) {
        const std::string& c = args->named["click"];
        auto comma = c.find(',');
        std::optional<int> x, y;
        if (comma != std::string::npos) {
            x = parseInRange(c.substr(0, comma), 0, 9999);
            y = parseInRange(c.substr(comma + 1), 0, 9999);
        }
        if (!x || !y) {
            printError("--click needs X,Y from 0 to 9999");
            return 2;
        }
        click = std::make_pair(std::int64_t{*x}, std::int64_t{*y});
    }
    std::optional<std::string> strokes;
    if (args->has("type")) {
        strokes = args->named["type"];
        if (!typingEvents(*strokes, true)) {
            printError("--type has a character that cannot be typed (a control character, or not UTF-8)");
            return 2;
        }
    }
    for (const char* name : {"type-lines", "snapshot-lines"}) {
        if (args->has(name) && args->named[name].empty()) {
            printError(std::string("--") + name + " needs a file, or - for standard input");
            return 2;
        }
    }
    if (args->has("type-lines") && args->has("snapshot-lines") && args->named["type-lines"] == "-" &&
        args->named["snapshot-lines"] == "-") {
        printError("--type-lines and --snapshot-lines cannot both read standard input");
        return 2;
    }
    std::optional<std::string> monitor;
    if (args->has("monitor")) {
        const std::string& m = args->named["monitor"];
        if (m != protocol::kAllMonitors && !parseInRange(m, 1, 99999999)) {
            printError("--monitor needs a monitor's number or all");
            return 2;
        }
        monitor = m;
    }
    const bool listMonitors = args->has("list-monitors");
    MonitorNews monitors;
    OneShot interrupted, established, ended, failed, firstFrame;
    std::mutex frameMu;
    std::shared_ptr<const stream::RemoteFrame> latest;
    platform::InterruptWatcher watcher([&] { interrupted.set(); });

    engine::EngineCallbacks cb;
    EventPrinter printer(LineSide::client);
    // Why the attempt failed, as the exit status says it.
    std::atomic<int> failure{kExitFailed};
    std::optional<engine::ClientEvent> changedIdentity;  // written before `failed` is set
    std::atomic<bool> untrustedByHost{false};
    const bool stats = args->has("stats");
    TransferLines transfers("client: ", opts.verbose);
    cb.Event = [&](const engine::EngineEvent& e) {
        if (const auto* t = std::get_if<engine::TransferEvent>(&e)) {
            transfers.onEvent(*t);
            return;
        }
        // Clipboard lines are printed by the link, only when one of its options asked for them.
        if (std::holds_alternative<engine::ClipboardReceived>(e) || std::holds_alternative<engine::ClipboardSent>(e) ||
            std::holds_alternative<engine::ClipboardRefused>(e)) {
            clip.onEvent(e);
            return;
        }
        (void)printer.print(e);
        if (const auto* s = std::get_if<engine::SessionStats>(&e)) {
            if (stats) printLine(statsLine(*s));
            return;
        }
        if (const auto* m = std::get_if<engine::MonitorsReported>(&e)) {
            if (listMonitors)
                for (const auto& entry : m->monitors) printLine("client: " + monitorLine(entry));
            {
                std::lock_guard lk(monitors.mu);
                monitors.latest = m->monitors;
            }
            monitors.listed.set();
            return;
        }
        const auto* c = std::get_if<engine::ClientEvent>(&e);
        if (!c) return;
        switch (c->kind) {
        case engine::ClientEventKind::connected:
            if (opts.verbose) printLine("log: the session speaks " + protocol::describe(c->protocol));
            if (!c->protocol.has(protocol::Feature::monitors)) monitors.without.set();
            established.set();
            break;
        case engine::ClientEventKind::failed:
            failure = exitStatusOf(*c);
            if (c->failure == engine::ClientFailure::identityChanged) changedIdentity = *c;
            untrustedByHost = c->failure == engine::ClientFailure::notTrusted;
            failed.set();
            break;
        case engine::ClientEventKind::disconnected:
            if (!c->error.empty()) printLine("log: the session ended on what the host sent: " + c->error);
            ended.set();
            break;
        case engine::ClientEventKind::connecting:
        case engine::ClientEventKind::stalled:
        case engine::ClientEventKind::resumed:
            break;
        }
    };
    cb.Frame = [&](std::shared_ptr<const stream::RemoteFrame> frame) {
        {
            std::lock_guard lk(frameMu);
            latest = std::move(frame);
        }
        firstFrame.set();
    };
    auto e = startEngine(opts, frontend::MediaChoice::none, cb);
    if (!e) return 1;
    engine::RemoteEngine& engine = *e->engine;
    engine.SetFileSettings(fileSettings(*fileOptions, e->local.store->Snapshot()));
    if (!clip.prepare(engine)) return 1;
    std::string code = args->has("code") ? args->named["code"] : std::string();
    if (args->has("pair-again") && code.empty()) {
        printError("--pair-again needs --code CODE");
        return kExitUsage;
    }
    // What the engine refuses at once is the address as written.
    const std::string& address = args->positional[0];
    if (auto st = args->has("pair-again") ? engine.PairAgain(address, code) : engine.Connect(address, code); !st) {
        printError(st.error().message());
        return kExitUsage;
    }
    // Until the session starts, only a failure or Ctrl+C stops us; the seconds count from the start.
    bool ok = waitAny({&established, &failed, &interrupted}) == 0;
    if (ok) clip.start(engine);
    if (failed.isSet() && changedIdentity) printRemoveHint(*changedIdentity, *e->local.store);
    // The host took back its trust while this PC kept its own: a code alone does not pair.
    if (failed.isSet() && untrustedByHost && !code.empty() && !args->has("pair-again"))
        printErrorLine("client: this PC still trusts the host; to pair again, add --pair-again to --code");
    // The host lists its monitors before its first picture; the choice goes before any input.
    if (ok && monitor) {
        ok = waitAny({&monitors.listed, &monitors.without, &ended, &interrupted}) == 0;
        if (monitors.without.isSet()) printErrorLine("client: the remote computer shows one screen only");
        if (ok) {
            std::vector<protocol::MonitorEntry> list;
            {
                std::lock_guard lk(monitors.mu);
                list = monitors.latest;
            }
            const bool known = *monitor == protocol::kAllMonitors ||
                               std::any_of(list.begin(), list.end(), [&](const auto& m) { return m.id == *monitor; });
            if (!known) {
                std::string ids;
                for (const auto& m : list) ids += (ids.empty() ? "" : ", ") + m.id;
                printErrorLine("client: the remote computer has no monitor " + *monitor + " (it has " + ids + ")");
                ok = false;
            } else if (auto st = engine.ChooseMonitor(*monitor); !st) {
                printErrorLine("client: monitor not chosen: " + st.error().message());
                ok = false;
            }
        }
    }
    // Sent before anything else; without more to do the session ends with it.
    const bool onlySends = !fileOptions->send.empty() && !seconds && !click && !strokes && !args->has("type-lines") &&
                           !args->has("snapshot-lines") && !args->has("snapshot");
    if (ok && !fileOptions->send.empty()) ok = sendFiles(engine, fileOptions->send, transfers, ended, interrupted);
    if (ok && !onlySends) {
        std::optional<Clock::time_point> deadline;
        if (seconds) deadline = Clock::now() + std::chrono::seconds(*seconds);
        const bool typesLines = args->has("type-lines");
        const bool snapsLines = args->has("snapshot-lines");
        bool going = true;
        if (click || strokes || typesLines || snapsLines) {
            going = waitAny({&firstFrame, &ended, &interrupted}, deadline) == 0;
            if (going) sendScriptedInput(engine, click, strokes);
        }
        if (going) {
            // Each typed line goes out, Enter included, as soon as it is read; each snapshot line
            // names a file that gets the picture as it stands when the line arrives.
            OneSlot never;
            auto keyFeed = typesLines ? LineFeed::start(args->named["type-lines"]) : nullptr;
            auto shotFeed = snapsLines ? LineFeed::start(args->named["snapshot-lines"]) : nullptr;
            for (;;) {
                int got = waitAny({&ended, &interrupted, keyFeed ? &keyFeed->ready : &never,
                                   shotFeed ? &shotFeed->ready : &never},
                                  deadline);
                if (got == 2) {
                    for (const auto& line : keyFeed->take()) sendScriptedInput(engine, std::nullopt, line);
                } else if (got == 3) {
                    for (auto line : shotFeed->take()) {
                        line.pop_back();  // the newline
                        if (line.empty()) continue;
                        std::shared_ptr<const stream::RemoteFrame> now;
                        {
                            std::lock_guard lk(frameMu);
                            now = latest;
                        }
                        if (auto st = writePicture(line, *now); !st)
                            printErrorLine("client: snapshot not written: " + st.error().message());
                    }
                } else {
                    break;
                }
            }
        }
    }
    clip.stop();
    engine.Close();
    e.reset();
    if (args->has("snapshot")) {
        std::lock_guard lk(frameMu);
        if (!latest) {
            printError("no picture arrived to save");
            return 1;
        }
        if (auto st = writePNG(args->named["snapshot"], *latest); !st) {
            printError(st.error().message());
            return 1;
        }
    }
    if (failed.isSet()) return failure;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace brindle::cli
