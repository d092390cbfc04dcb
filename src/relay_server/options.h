#pragma once
// brindle-relay's settings and the command line that sets them. Pure: no I/O (the files named
// are read by loadSecrets in secrets.h, at start and on SIGHUP).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace brindle::relay {

inline constexpr std::string_view kSubprotocol = "qel-relay-v1";
inline constexpr std::string_view kPresencePath = "/api/presence";
inline constexpr std::string_view kReadyLine = "QEL-RELAY-READY-V1\n";
// Liveness for load balancers and containers: 200 with no token and nothing about the PCs.
inline constexpr std::string_view kHealthPath = "/healthz";

struct Limits {
    std::size_t maxConnections = 50'000;    // open connections in all
    std::size_t maxPerAddress = 256;        // open connections from one IP address
    std::size_t maxRegistrations = 20'000;  // hosts waiting for a controller
    std::size_t maxTunnels = 10'000;        // controllers waiting for their host or joined
    std::size_t maxHeaderBytes = 16 * 1024; // request line and header section
    std::size_t maxFrameBytes = 8 * 1024 * 1024;  // payload of one received frame
    std::chrono::milliseconds requestTimeout{15'000};  // accept to a complete request, TLS included
    std::chrono::milliseconds joinWait{20'000};        // a controller waiting for its host
    std::chrono::milliseconds idleTimeout{3'600'000};  // joined tunnel moving no bytes; 0 = never
    std::chrono::milliseconds pingInterval{30'000};    // keep-alive pings to quiet peers; 0 = none
};

struct ServerOptions {
    std::string listenHost;
    std::uint16_t listenPort = 0;  // 0: any free port
    std::string token;             // empty: no token asked for (unless tokenFile is set)
    std::string tokenFile;         // read at start and on each reload; its token replaces `token`
    std::string certFile, keyFile; // both set: TLS (wss and https)
    std::string path = "/relay";
    std::chrono::seconds timeWindow{300};  // accepted distance of a signed timestamp from our clock
    unsigned threads = 0;                  // 0: one per core
    Limits limits;

    bool tls() const { return !certFile.empty(); }
};

struct CommandLine {
    bool help = false;
    bool version = false;
    ServerOptions options;
};

// `args` without the program name. Errors name the offending argument.
[[nodiscard]] Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);
std::string usageText();

// "250ms", "20s", "5m", "1h", or a plain number of seconds.
[[nodiscard]] Result<std::chrono::milliseconds> parseDuration(std::string_view text);
// A token PCs can carry after '#' in a relay address: 32 to 128 of A-Z a-z 0-9 - _.
bool validToken(std::string_view token);

}  // namespace brindle::relay
