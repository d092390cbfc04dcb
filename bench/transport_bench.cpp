// Throughput of frame parts over TLS on loopback, and how long a control message waits
// behind queued parts.
#include <benchmark/benchmark.h>

#include <thread>

#include "core/crypto/crypto.h"
#include "core/net/tls.h"
#include "core/transport/framed_conn.h"
#include "platform/network.h"

namespace {

using namespace brindle;
using namespace brindle::protocol;
using namespace std::chrono_literals;

struct TlsPair {
    std::unique_ptr<net::Network> network = platform::makeNetwork();
    std::unique_ptr<net::Stream> server;  // reads
    std::shared_ptr<transport::FramedConn> client;  // writes

    TlsPair() {
        auto kp = crypto::generateEd25519().value();
        auto now = std::chrono::system_clock::now();
        auto cert = crypto::createSelfSignedCertificate({kp.privateKey, "bench", "Corvanel", Bytes{1}, now - 1h, now + 1h})
                        .value();
        auto ctx = net::TlsServerContext::create({{cert}, kp.privateKey, {"qel-remote-test-v1"}}).value();
        auto listener = network->listen("127.0.0.1", 0).value();
        std::thread accept([&] {
            auto raw = listener->accept().value();
            server = ctx->handshake(std::move(raw), Clock::now() + 10s).value();
        });
        auto raw = network->dial("127.0.0.1:" + std::to_string(listener->port()), Clock::now() + 10s).value();
        auto tls = net::tlsClient(std::move(raw), {{"qel-remote-test-v1"}, {}}, Clock::now() + 10s).value();
        accept.join();
        client = transport::FramedConn::create(std::move(tls));
    }
    ~TlsPair() {
        client->close();
        server->close();
    }
    // Reads one frame; returns its first payload byte.
    std::uint8_t readFrame(Bytes& buf) {
        std::uint8_t head[4];
        if (!net::readFull(*server, head)) return 0;
        std::size_t n = (std::size_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        buf.resize(n);
        if (!net::readFull(*server, buf)) return 0;
        return buf[0];
    }
};

std::shared_ptr<const Bytes> part(std::size_t size) {
    auto p = std::make_shared<Bytes>(size, 0x55);
    (*p)[0] = 2;  // a tile-set payload
    return p;
}

void BM_FramePartsOverTls(benchmark::State& state) {
    TlsPair pair;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    auto p = part(size);
    Bytes buf;
    for (auto _ : state) {
        if (!pair.client->offerCapture({p}, {Rect{0, 0, 1, 1}})) state.SkipWithError("offer failed");
        pair.readFrame(buf);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FramePartsOverTls)->Arg(1 << 20)->UseRealTime()->MinTime(2.0);

// Twenty parts are queued, then a control message is sent; the time measured runs from the
// send until the reader sees it, and the counter reports how many parts came first.
void BM_ControlBehindQueuedParts(benchmark::State& state) {
    TlsPair pair;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::shared_ptr<const Bytes>> parts(20, part(size));
    std::vector<Rect> rects(20, Rect{0, 0, 1, 1});
    WireMessage ping;
    ping.Type = MessageType::disconnect;
    Bytes buf;
    double partsBefore = 0;
    for (auto _ : state) {
        if (!pair.client->offerCapture(parts, rects)) state.SkipWithError("offer failed");
        auto start = Clock::now();
        std::thread sender([&] { (void)pair.client->send(ping); });
        int seen = 0;
        while (pair.readFrame(buf) != '{') ++seen;
        auto waited = Clock::now() - start;
        sender.join();
        // Every part is still written after the control message; read them all.
        for (int i = seen; i < 20; ++i) pair.readFrame(buf);
        state.SetIterationTime(std::chrono::duration<double>(waited).count());
        partsBefore += seen;
    }
    state.counters["parts_before_control"] = benchmark::Counter(partsBefore / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ControlBehindQueuedParts)->Arg(256 << 10)->Arg(1 << 20)->UseManualTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
