#include "relay_server/options.h"

#include <charconv>
#include <functional>
#include <map>


namespace brindle::relay {

namespace {

// Accepts plain digits with both bounds included. from_chars takes no sign or leading space for an
// unsigned type and reports overflow through `ec`; comparing `end` with the end of the text
// refuses trailing characters, as in "12x".
Result<std::uint64_t> parseCount(std::string_view flag, std::string_view text, std::uint64_t min, std::uint64_t max) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return fail(std::string(flag) + " needs a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max) + ", not \"" + std::string(text) + "\"");
    return v;
}

// HOST:PORT, with the host in brackets when it is an IPv6 address.
Status parseListen(std::string_view text, ServerOptions& o) {
    auto bad = [&] { return fail("--listen needs HOST:PORT (e.g. 0.0.0.0:8443 or [::]:8443), not \"" + std::string(text) + "\""); };
    std::string_view host, port;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        // The length test comes before the index, so "[::]" with nothing behind it is refused
        // without reading past the end. For "[::]:8443" `close` is 3, which makes the host "::"
        // and the port "8443".
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        // First and last colon must be the same one. "::1:8443" is refused here because without
        // brackets it is unclear where the address ends.
        if (colon == std::string_view::npos || text.find(':') != colon) return bad();
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return bad();
    // Port 0 is allowed and means any free port. The count's own message is dropped in favour of
    // the one that shows the whole argument.
    auto p = parseCount("--listen port", port, 0, 65535);
    if (!p) return bad();
    // Written after every check has passed, so a bad argument leaves the options as they were.
    o.listenHost = std::string(host);
    o.listenPort = static_cast<std::uint16_t>(*p);
    return ok();
}

}  // namespace

// Compares against explicit ASCII ranges, so the result does not depend on the locale. An empty
// token fails on length; callers that allow "no token" must test for that first.
bool validToken(std::string_view token) {
    if (token.size() < 32 || token.size() > 128) return false;
    for (char c : token)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Splits the text after its leading digits: "5m" gives 5 and "m", hence 5 * 60000 = 300000 ms, and
// a bare "20" gives 20000 ms. Signs and fractions fail: "-5s" has no leading digits, and "1.5s"
// leaves the unknown unit ".5s".
Result<std::chrono::milliseconds> parseDuration(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::string_view unit = text.substr(digits);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + digits, n);
    // The cap keeps the multiplication below from overflowing: 1'000'000'000 h is 3.6e15 ms, which
    // fits in 64 bits.
    if (digits == 0 || ec != std::errc() || end != text.data() + digits || n > 1'000'000'000)
        return fail("invalid duration \"" + std::string(text) + "\"");
    std::uint64_t scale = 0;
    if (unit == "ms") scale = 1;
    else if (unit.empty() || unit == "s") scale = 1000;
    else if (unit == "m") scale = 60'000;
    else if (unit == "h") scale = 3'600'000;
    else return fail("invalid duration \"" + std::string(text) + "\" (use ms, s, m or h)");
    return std::chrono::milliseconds(n * scale);
}

// The defaults in this text are written by hand. They must be changed together with the
// initialisers in ServerOptions and Limits, and the flags with the table in parseCommandLine.
std::string usageText() {
    return R"(usage: brindle-relay --listen HOST:PORT [options]

Meeting point for Brindle PCs on different networks: hosts register, controllers ask
for a tunnel to a host by device ID, and the relay copies the bytes between them.

  --listen HOST:PORT          address to listen on; port 0 picks a free port
  --token TOKEN               access token PCs must send (32-128 of A-Z a-z 0-9 - _)
  --token-file FILE           read the token from the first line of FILE (again on SIGHUP)
  --cert FILE --key FILE      PEM certificate chain and private key (Ed25519, RSA or EC):
                              serve wss:// and https:// instead of ws:// and http://;
                              read again on SIGHUP, open tunnels stay
  --path PATH                 WebSocket endpoint (default /relay)
  --time-window DURATION      accepted clock difference of signed requests (default 5m)
  --join-wait DURATION        how long a controller waits for its host (default 20s)
  --request-timeout DURATION  time to finish TLS and send the request (default 15s)
  --idle-timeout DURATION     close a tunnel that moved no bytes this long (default 1h; 0: never)
  --ping-interval DURATION    keep-alive ping to a quiet peer (default 30s; 0: none)
  --max-connections N         open connections in all (default 50000)
  --max-per-address N         open connections from one IP address (default 256)
  --max-registrations N       hosts waiting at once (default 20000)
  --max-tunnels N             controllers waiting or joined at once (default 10000)
  --max-header-bytes N        request header section (default 16384)
  --max-frame-bytes N         payload of one received frame (default 8388608)
  --threads N                 worker threads (default: one per core)
  --help                      show this text
  --version                   show the version

GET /healthz answers 200 without a token, for load balancers and health checks.

DURATION is a number with ms, s, m or h (seconds when there is no unit).
)";
}

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    ServerOptions& o = cl.options;
    bool listenSeen = false;

    auto duration = [](std::chrono::milliseconds& out, bool zeroAllowed) {
        return [&out, zeroAllowed](std::string_view flag, std::string_view v) -> Status {
            auto d = parseDuration(v);
            if (!d) return fail(std::string(flag) + ": " + d.error().message());
            if (!zeroAllowed && d->count() == 0) return fail(std::string(flag) + " must be more than zero");
            out = *d;
            return ok();
        };
    };
    auto count = [](std::size_t& out, std::uint64_t min, std::uint64_t max) {
        return [&out, min, max](std::string_view flag, std::string_view v) -> Status {
            auto n = parseCount(flag, v, min, max);
            if (!n) return fail(n.error());
            out = static_cast<std::size_t>(*n);
            return ok();
        };
    };
    auto text = [](std::string& out) {
        return [&out](std::string_view, std::string_view v) -> Status {
            out = std::string(v);
            return ok();
        };
    };
    std::chrono::milliseconds window = o.timeWindow;
    std::size_t threads = 0;
    const std::map<std::string, std::function<Status(std::string_view, std::string_view)>, std::less<>> flags = {
        {"--listen", [&](std::string_view, std::string_view v) { listenSeen = true; return parseListen(v, o); }},
        {"--token", text(o.token)},
        {"--token-file", text(o.tokenFile)},
        {"--cert", text(o.certFile)},
        {"--key", text(o.keyFile)},
        {"--path", text(o.path)},
        {"--time-window", duration(window, false)},
        {"--join-wait", duration(o.limits.joinWait, false)},
        {"--request-timeout", duration(o.limits.requestTimeout, false)},
        {"--idle-timeout", duration(o.limits.idleTimeout, true)},
        {"--ping-interval", duration(o.limits.pingInterval, true)},
        {"--max-connections", count(o.limits.maxConnections, 1, 10'000'000)},
        {"--max-per-address", count(o.limits.maxPerAddress, 1, 10'000'000)},
        {"--max-registrations", count(o.limits.maxRegistrations, 1, 10'000'000)},
        {"--max-tunnels", count(o.limits.maxTunnels, 1, 10'000'000)},
        {"--max-header-bytes", count(o.limits.maxHeaderBytes, 1024, 1024 * 1024)},
        // Below 125 bytes a PC's own control frames would not fit.
        {"--max-frame-bytes", count(o.limits.maxFrameBytes, 125, 1ull << 30)},
        {"--threads", count(threads, 1, 256)},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            cl.help = true;
            return cl;
        }
        if (arg == "--version") {
            cl.version = true;
            return cl;
        }
        std::string_view name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto it = flags.find(name);
        if (it == flags.end()) return fail("unknown argument \"" + std::string(arg) + "\"");
        if (!inlineValue) {
            // An option is never a value: "--token --listen" is a mistake, not a token.
            if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1].front() == '-'))
                return fail(std::string(name) + " needs a value (write " + std::string(name) +
                            "=VALUE for one that begins with a dash)");
            value = args[++i];
        }
        if (auto s = it->second(name, value); !s) return fail(s.error());
    }

    if (!listenSeen) return fail("--listen HOST:PORT is required");
    if (!o.tokenFile.empty() && !o.token.empty()) return fail("use --token or --token-file, not both");
    if (!o.token.empty() && !validToken(o.token))
        return fail("the token must be 32 to 128 characters of A-Z, a-z, 0-9, - and _");
    if (o.certFile.empty() != o.keyFile.empty()) return fail("--cert and --key go together");
    if (o.path.empty() || o.path.front() != '/' || o.path.find_first_of("?# \t\r\n") != std::string::npos)
        return fail("--path must begin with / and hold no ?, #, space or line break");
    if (o.path == kPresencePath) return fail("--path cannot be the presence endpoint " + std::string(kPresencePath));
    if (o.path == kHealthPath) return fail("--path cannot be the health endpoint " + std::string(kHealthPath));
    if (window.count() % 1000 != 0) return fail("--time-window must be whole seconds");
    o.timeWindow = std::chrono::duration_cast<std::chrono::seconds>(window);
    o.threads = static_cast<unsigned>(threads);
    return cl;
}

}  // namespace brindle::relay
