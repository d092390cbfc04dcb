// What a relay tunnel costs beside a direct connection, on loopback: bytes per second of one
// TLS session pushing 64 KiB writes, and the round trip of a small message, each measured
// through brindle-relay (in this process, its own threads) and straight over TCP.
// Everything shares this machine's cores: where the relay runs on a machine of its own, the
// tunnel's rate is bounded by the CPU figures rather than by the ratio seen here.
// Prints one line of key=value figures.
//   tunnel_bench [--megabytes N] [--round-trips N]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config_store.h"
#include "core/crypto/crypto.h"
#include "core/engine/relay/relay_dial.h"
#include "core/net/tls.h"
#include "platform/key_protection.h"
#include "platform/network.h"
#include "relay_server/server.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;

// Ends the whole process from whichever thread calls it, so the helper threads can fail without
// handing an error back to main.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "tunnel_bench: %s\n", why.c_str());
    std::exit(1);
}

// Takes the Result by value and moves its content out, so move-only values such as stream pointers
// pass through.
template <typename T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().message());
    return std::move(*r);
}

// Each PC has its own directory, so host and controller share neither keys nor configuration. The
// store gets a raw pointer to the protector, so the protector is declared first and destroyed
// last.
struct Pc {
    std::unique_ptr<config::KeyProtector> protector;
    std::unique_ptr<config::ConfigStore> store;
    Pc(const std::filesystem::path& dir) {
        protector = platform::makeKeyProtector(dir / "keys");
        config::ConfigOptions o;
        o.directory = dir / "config";
        o.protector = protector.get();
        o.hostName = "bench";
        store = must(config::ConfigStore::NewConfigStore(std::move(o)), "configuration");
    }
};

struct SessionPair {
    std::unique_ptr<net::Stream> server, client;
};

// The TLS session both ways of connecting carry, over the streams `accept` and `dial` give.
SessionPair tlsOver(const std::function<std::unique_ptr<net::Stream>()>& accept,
                    const std::function<std::unique_ptr<net::Stream>()>& dial) {
    auto kp = must(crypto::generateEd25519(), "key");
    auto now = std::chrono::system_clock::now();
    auto cert = must(crypto::createSelfSignedCertificate({kp.privateKey, "bench", "Corvanel", Bytes{1}, now - 1h, now + 1h}),
                     "certificate");
    auto ctx = must(net::TlsServerContext::create({{cert}, kp.privateKey, {"qel-remote-test-v1"}}), "TLS context");
    SessionPair p;
    // The two ends of a handshake wait for each other, so the server's runs on its own thread,
    // accept() included, while this thread dials and runs the client's. Each thread fills its own
    // member of p, and the join comes before p.server is used here.
    std::thread side([&] { p.server = must(ctx->handshake(accept(), Clock::now() + 10s), "server handshake"); });
    p.client = must(net::tlsClient(dial(), {{"qel-remote-test-v1"}, {}}, Clock::now() + 10s), "client handshake");
    side.join();
    // Small messages must leave at once: held back to be joined with later ones, they would
    // distort the round trips.
    p.server->setNoDelay(true);
    p.client->setNoDelay(true);
    return p;
}

// A read may give fewer bytes than asked for: a 64-byte message arriving as 40 and 24 takes two
// reads, the second into the last 24 bytes of buf.
void readExactly(net::Stream& s, std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) got += must(s.read(buf.subspan(got)), "read");
}

// User plus system time of all threads since the process started, so a caller subtracts two
// readings.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Throughput {
    double megabytesPerSecond = 0;
    double cpuMillisPerMegabyte = 0;  // every thread of this process: both PCs, and the relay when used
};

// From client to server.
Throughput throughput(SessionPair& p, std::size_t megabytes) {
    // A megabyte here is 2^20 bytes: 512 gives 536870912 bytes, or 8192 chunks. Each megabyte is
    // exactly 16 chunks, so the writer stops right at total, the count the reader waits for.
    const std::size_t total = megabytes << 20;
    std::vector<std::uint8_t> chunk(64 * 1024, 0x5a);
    // Reads while the main thread writes; with nobody reading, the buffers in between would fill
    // and the writes would stall.
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(256 * 1024);
        std::size_t got = 0;
        while (got < total) got += must(p.server->read(buf), "read");
    });
    const auto start = Clock::now();
    const double cpuStart = processCpuSeconds();
    for (std::size_t sent = 0; sent < total; sent += chunk.size())
        if (auto st = p.client->write(chunk); !st) die("write: " + st.error().message());
    // The clock stops only after the last byte has been read, so data still buffered after the
    // final write counts towards the time.
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With 512 megabytes in 2 s and 1.024 s of CPU time this gives 256 MB/s and 2 ms per megabyte.
    return {double(megabytes) / seconds, (processCpuSeconds() - cpuStart) * 1000 / double(megabytes)};
}

struct RoundTrips {
    double medianMicros = 0, p99Micros = 0;
};

// A 64-byte message there and back, `count` times.
RoundTrips roundTrips(SessionPair& p, int count) {
    std::thread echo([&] {
        std::vector<std::uint8_t> buf(64);
        for (int i = 0; i < count; ++i) {
            readExactly(*p.server, buf);
            if (!p.server->write(buf)) die("echo write");
        }
    });
    std::vector<double> micros;
    std::vector<std::uint8_t> msg(64, 1), back(64);
    // The next message leaves only after the previous one is back, so each sample is the latency
    // of a single message without queueing behind others.
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        if (!p.client->write(msg)) die("write");
        readExactly(*p.client, back);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    echo.join();
    std::sort(micros.begin(), micros.end());
    // Indexes into the sorted samples: 5000 trips give elements 2500 and 4950. `count` must be at
    // least 1, since an empty vector has no element 0.
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 512;
    int trips = 5000;
    // Options come in flag and value pairs, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--megabytes") megabytes = std::stoul(value);
        else if (flag == "--round-trips") trips = std::stoi(value);
        else die("usage: tunnel_bench [--megabytes N] [--round-trips N]");
    }
    // The process id keeps runs at the same time out of each other's directories.
    auto dir = std::filesystem::temp_directory_path() / ("tunnel_bench." + std::to_string(::getpid()));
    // Declared before the two PCs below, so it is destroyed after them and the directory goes only
    // once their stores are closed.
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    auto network = platform::makeNetwork();

    // Direct: one TCP connection on loopback.
    auto listener = must(network->listen("127.0.0.1", 0), "listen");
    auto direct = tlsOver([&] { return must(listener->accept(), "accept"); },
                          [&] {
                              return must(network->dial("127.0.0.1:" + std::to_string(listener->port()), Clock::now() + 10s),
                                          "dial");
                          });

    // Through the relay: the host registers, the controller names it, both read the ready line.
    relay::ServerOptions options;
    options.listenHost = "127.0.0.1";
    auto server = must(relay::Server::start(options, [](std::string_view) {}), "relay");
    const std::string address = "ws://127.0.0.1:" + std::to_string(server->localEndpoint().port()) + "/relay";
    Pc host(dir / "host"), controller(dir / "controller");
    const std::string hostID = host.store->Snapshot().DeviceID;
    auto hostTunnel = must(engine::dialRelaySocket(*network, *host.store, address, "host", "", nullptr, {}), "register");
    // The controller asks for this host by its ID, so the registration has to be in place before
    // the controller dials.
    if (!server->waitUntil([](const relay::Stats& s) { return s.registered >= 1; }, 10s)) die("the host did not register");
    auto controllerTunnel =
        must(engine::dialRelaySocket(*network, *controller.store, address, "controller", hostID, nullptr, {}), "tunnel");
    // The ready line comes ahead of the tunnelled bytes and must be consumed here, or the TLS
    // handshake would read it as its own data.
    for (net::Stream* t : {static_cast<net::Stream*>(hostTunnel.get()), static_cast<net::Stream*>(controllerTunnel.get())})
        if (auto st = engine::waitRelayReady(*t, 10s); !st) die("ready line: " + st.error().message());
    auto tunnel = tlsOver([&] { return std::unique_ptr<net::Stream>(std::move(hostTunnel)); },
                          [&] { return std::unique_ptr<net::Stream>(std::move(controllerTunnel)); });

    // The four measurements run one after another, so the direct and tunnelled sessions do not
    // compete for cores.
    const Throughput directRate = throughput(direct, megabytes);
    const Throughput tunnelRate = throughput(tunnel, megabytes);
    const RoundTrips directRtt = roundTrips(direct, trips);
    const RoundTrips tunnelRtt = roundTrips(tunnel, trips);
    // added_rtt_median_us is the difference of the two medians, not the median of differences:
    // 30.0 direct and 75.0 tunnelled print 45.0.
    std::printf(
        "cores=%u direct_mbps=%.0f tunnel_mbps=%.0f tunnel_ratio=%.2f direct_cpu_ms_per_mb=%.2f "
        "tunnel_cpu_ms_per_mb=%.2f direct_rtt_median_us=%.1f tunnel_rtt_median_us=%.1f "
        "added_rtt_median_us=%.1f direct_rtt_p99_us=%.1f tunnel_rtt_p99_us=%.1f\n",
        std::thread::hardware_concurrency(), directRate.megabytesPerSecond, tunnelRate.megabytesPerSecond,
        tunnelRate.megabytesPerSecond / directRate.megabytesPerSecond, directRate.cpuMillisPerMegabyte,
        tunnelRate.cpuMillisPerMegabyte, directRtt.medianMicros, tunnelRtt.medianMicros,
        tunnelRtt.medianMicros - directRtt.medianMicros, directRtt.p99Micros, tunnelRtt.p99Micros);
    direct.client->close();
    direct.server->close();
    tunnel.client->close();
    tunnel.server->close();
    server->stop();
    return 0;
}
