// A 1 GiB file over a loopback session beside the same link's raw TLS throughput, and what
// typing feels meanwhile: the round trip of control messages while file data fills the link.
//
//   file_bench [--mib N] [--dir PATH]
//
// --dir: where the engines' files go (default the temporary folder); a file system in memory
// there leaves the disk's own speed out of the engine run.
//
// Three runs, each on a TLS session over loopback TCP: raw bytes written as fast as TLS takes
// them; file chunks on a framed connection's bulk lane with a control message (a ping, answered
// at once like input) every millisecond, timed; and a real file sent between two engines.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/config/config_store.h"
#include "core/crypto/crypto.h"
#include "core/engine/remote_engine.h"
#include "core/net/tls.h"
#include "core/protocol/file_payload.h"
#include "core/transport/framed_conn.h"
#include "platform/file_ops.h"
#include "platform/key_protection.h"
#include "platform/network.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;

// Ends the whole process from whichever thread calls it, so the worker threads below need no way
// to pass an error back. Since it does not return, the code after a failed check can use the
// result as a value.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "file_bench: %s\n", why.c_str());
    std::exit(1);
}

// Takes the result by value and moves the value out, which lets it hand over move-only things such
// as streams and engines. `what` names the step in the message if it failed.
template <typename T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().message());
    return std::move(*r);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The two ends of one session. framedBulk moves both into framed connections; rawTls uses them in
// place until it returns.
struct TlsPair {
    std::unique_ptr<net::Stream> server, client;
};

// Both handshakes need the other end to answer, so the accepting side runs on a thread of its own
// while this thread dials. With both on one thread, the first would wait for a peer that had not
// started.
TlsPair tlsOverLoopback(net::Network& network) {
    // Port 0 lets the system pick a free port; the dial below asks the listener which one it got.
    auto listener = must(network.listen("127.0.0.1", 0), "listen");
    auto kp = must(crypto::generateEd25519(), "key");
    auto now = std::chrono::system_clock::now();
    // Made anew for each session and valid from an hour ago to an hour ahead, so the handshake
    // that follows falls well inside the period.
    auto cert = must(crypto::createSelfSignedCertificate({kp.privateKey, "bench", "Corvanel", Bytes{1}, now - 1h, now + 1h}),
                     "certificate");
    // The client below is given the same protocol string; change the two together.
    auto ctx = must(net::TlsServerContext::create({{cert}, kp.privateKey, {"qel-remote-test-v2"}}), "TLS context");
    TlsPair p;
    std::thread side([&] { p.server = must(ctx->handshake(must(listener->accept(), "accept"), Clock::now() + 10s), "handshake"); });
    auto raw = must(network.dial("127.0.0.1:" + std::to_string(listener->port()), Clock::now() + 10s), "dial");
    p.client = must(net::tlsClient(std::move(raw), {{"qel-remote-test-v2"}, {}}, Clock::now() + 10s), "handshake");
    // The thread writes p.server through a reference to this local, so it has to end before p is
    // returned.
    side.join();
    return p;
}

// Bytes per second of `total` bytes written raw.
double rawTls(net::Network& network, std::uint64_t total) {
    auto p = tlsOverLoopback(network);
    // Reads while the main thread writes. Without a reader the socket buffers would fill and the
    // writes would stop.
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(256 * 1024);
        // A read may return less than the buffer holds, so the loop adds up what came rather than
        // counting reads.
        for (std::uint64_t got = 0; got < total;) {
            auto n = p.server->read(buf);
            if (!n) die("raw read: " + n.error().message());
            got += *n;
        }
    });
    const Bytes block(256 * 1024, 0x5A);
    const auto start = Clock::now();
    // Whole blocks are sent. main passes a multiple of 1 MiB, which is four blocks, so `sent`
    // lands exactly on `total`.
    for (std::uint64_t sent = 0; sent < total; sent += block.size())
        if (auto st = p.client->write(block); !st) die("raw write: " + st.error().message());
    // The clock is read after the reader has everything, so bytes still sitting in socket buffers
    // are not counted as delivered.
    reader.join();
    return static_cast<double>(total) / seconds(Clock::now() - start);
}

// roundTripsMs is filled by the pong thread under framedBulk's mutex and is read after that thread
// has been joined.
struct BulkRun {
    double bytesPerSecond = 0;
    std::vector<double> roundTripsMs;
};

// File chunks on the bulk lane, and a ping every millisecond that the far side answers.
BulkRun framedBulk(net::Network& network, std::uint64_t total) {
    auto p = tlsOverLoopback(network);
    auto sender = transport::FramedConn::create(std::move(p.client));
    auto receiver = transport::FramedConn::create(std::move(p.server));
    const protocol::SessionProtocol files{protocol::ProtocolVersion::v2, protocol::FeatureSet::all()};
    // Both ends get the same version and features before any of the threads starts to send or
    // receive.
    sender->setProtocol(files);
    receiver->setProtocol(files);
    // Set by the far side once it has counted `total` bytes. The ping loop uses it both as its
    // stop signal and as its one-millisecond timer.
    OneShot allIn;
    std::mutex mu;
    // Send time of each ping not yet answered, by Seq. The ping loop adds entries and the pong
    // thread removes them, both under `mu`.
    std::map<std::int64_t, Clock::time_point> pending;
    BulkRun run;
    // One loop counts file data and answers pings, so a ping waits for the messages received
    // before it. That wait is part of the round trip being measured.
    std::thread far([&] {
        std::uint64_t got = 0;
        while (got < total) {
            auto m = receiver->receive();
            if (!m) die("bulk read: " + m.error().message());
            if (m->Type == protocol::MessageType::fileData) got += m->Frame.size();
            if (m->Type == protocol::MessageType::ping) {
                auto pong = protocol::messageOfType(protocol::MessageType::pong);
                pong.Seq = m->Seq;
                (void)receiver->send(pong, 5s);
            }
        }
        allIn.set();
    });
    // Runs until receive fails, which is how it learns of the close at the end of the run. The
    // lock is taken after receive returns, so waiting for a pong does not hold up the ping loop.
    std::thread pongs([&] {
        for (;;) {
            auto m = sender->receive();
            if (!m) return;
            std::lock_guard lk(mu);
            if (auto it = pending.find(m->Seq); it != pending.end()) {
                run.roundTripsMs.push_back(seconds(Clock::now() - it->second) * 1000);
                pending.erase(it);
            }
        }
    });
    const auto start = Clock::now();
    std::thread data([&] {
        const Bytes chunk(engine::kFileChunkBytes, 0xA5);
        // Each buffer is laid out as bulk prefix, file payload header, chunk. Leaving this room in
        // front lets the headers be written in place, without moving the data.
        constexpr std::size_t kRoom = transport::kBulkPrefixRoom + protocol::kFilePayloadHeaderSize;
        crypto::Sha256Stream hash;  // as the engine's sending thread hashes what was read for it
        for (std::uint64_t off = 0; off < total; off += chunk.size()) {
            // A new buffer for each chunk, because the send below takes it over by move.
            Bytes framed(kRoom + chunk.size());  // the engine reads into such a buffer
            std::copy(chunk.begin(), chunk.end(), framed.begin() + kRoom);
            hash.update(ByteView(framed).subspan(kRoom));
            protocol::putFileChunkHeader(framed.data() + transport::kBulkPrefixRoom, 1, 0, off);
            if (auto st = sender->sendBulkFramed(std::move(framed), Clock::now() + 30s); !st)
                die("bulk: " + st.error().message());
        }
    });
    // waitUntil gives false when its millisecond runs out, which sends the next ping, and true
    // once all data is in, which ends the loop.
    for (std::int64_t seq = 1; !allIn.waitUntil(Clock::now() + 1ms); ++seq) {
        auto ping = protocol::messageOfType(protocol::MessageType::ping);
        ping.Seq = seq;
        {
            // The time is stored before the ping is sent. The other way round, a quick pong could
            // find no entry and its sample would be lost.
            std::lock_guard lk(mu);
            pending[seq] = Clock::now();
        }
        (void)sender->send(ping, 5s);
    }
    // Taken before the joins and closes, so shutting down does not count against the rate.
    run.bytesPerSecond = static_cast<double>(total) / seconds(Clock::now() - start);
    data.join();
    far.join();
    // Data and far threads are joined while both connections are still open. Closing then makes
    // the pong thread's receive fail; joining that thread first would wait for ever.
    sender->close();
    receiver->close();
    pongs.join();
    return run;
}

// Member order matters: members are destroyed in reverse, so the engine goes before the store it
// was built on, and the store before the protector it was given a plain pointer to.
struct Side {
    std::filesystem::path dir;
    std::unique_ptr<config::KeyProtector> protector;
    std::unique_ptr<config::ConfigStore> store;
    std::unique_ptr<engine::RemoteEngine> engine;
};

// What the engine's callback reports to the waiting main thread. The callback keeps a reference,
// so an Events object has to outlive the engine it serves.
struct Events {
    std::mutex mu;
    std::condition_variable cv;
    bool connected = false;
    std::optional<engine::TransferEvent> sent;
};

Side makeSide(const std::filesystem::path& dir, const char* name, net::Network& net, Events& ev) {
    Side s;
    s.dir = dir / name;
    s.protector = platform::makeKeyProtector(s.dir / "keys");
    config::ConfigOptions o;
    o.directory = s.dir / "config";
    // The protector lives on the heap, so this pointer stays good when `s` is moved out to the
    // caller.
    o.protector = s.protector.get();
    o.hostName = name;
    s.store = must(config::ConfigStore::NewConfigStore(std::move(o)), "configuration");
    engine::EngineCallbacks cb;
    cb.Event = [&ev](const engine::EngineEvent& e) {
        std::lock_guard lk(ev.mu);
        if (auto* c = std::get_if<engine::ClientEvent>(&e); c && c->kind == engine::ClientEventKind::connected)
            ev.connected = true;
        // Keeps the first state of an outgoing transfer that is no longer running, good or bad, or
        // a later one that replaces it; engineFile checks which it was.
        if (auto* t = std::get_if<engine::TransferEvent>(&e); t && !t->incoming && t->state != engine::TransferState::running)
            ev.sent = *t;
        ev.cv.notify_all();
    };
    // No screen media: this run moves files and nothing else.
    engine::EngineDeps deps{&net, nullptr, {}};
    deps.files.receiveDir = s.dir / "Downloads";
    deps.files.ops = platform::systemFileOps();
    s.engine = must(engine::RemoteEngine::NewRemoteEngine(*s.store, std::move(cb), std::move(deps)), "engine");
    return s;
}

double engineFile(net::Network& network, std::uint64_t total, const std::filesystem::path& base) {
    const auto dir = base / ("brindle-file-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Declared outside the block that holds the two sides, so both engines are destroyed before
    // the events their callbacks write to.
    Events hostEvents, ctrlEvents;
    double rate = 0;
    {
        Side host = makeSide(dir, "host", network, hostEvents);
        Side ctrl = makeSide(dir, "ctrl", network, ctrlEvents);
        // A port the system picked and let go again.
        const int port = must(network.listen("127.0.0.1", 0), "probe")->port();
        if (auto st = host.engine->StartListener(port, "127.0.0.1"); !st) die("listen: " + st.error().message());
        if (auto st = ctrl.engine->Connect("127.0.0.1:" + std::to_string(host.engine->BoundPort()),
                                           host.engine->CurrentPairCode().first);
            !st)
            die("connect: " + st.error().message());
        {
            // The predicate is tested before the first wait, so a connection made before this line
            // is not missed.
            std::unique_lock lk(ctrlEvents.mu);
            if (!ctrlEvents.cv.wait_for(lk, 30s, [&] { return ctrlEvents.connected; })) die("no session");
        }
        const auto file = dir / "one.bin";
        {
            // The inner block closes the stream, which flushes the file before SendFiles is asked
            // to read it.
            std::ofstream out(file, std::ios::binary);
            const std::vector<char> block(1 << 20, 'x');
            for (std::uint64_t n = 0; n < total; n += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        const auto start = Clock::now();
        auto id = must(ctrl.engine->SendFiles(engine::FileSide::toHost, {file}), "send");
        // The end may be reported before this lock is taken; `sent` keeps it, and the predicate
        // finds it at once.
        std::unique_lock lk(ctrlEvents.mu);
        if (!ctrlEvents.cv.wait_for(lk, 10min, [&] { return ctrlEvents.sent.has_value(); })) die("no end");
        if (ctrlEvents.sent->state != engine::TransferState::done || ctrlEvents.sent->transfer != id)
            die("transfer: " + ctrlEvents.sent->text);
        rate = static_cast<double>(total) / seconds(Clock::now() - start);
        // Let go before Close, because an event delivered while the engines shut down needs the
        // same mutex.
        lk.unlock();
        ctrl.engine->Close();
        host.engine->Close();
    }
    std::filesystem::remove_all(dir);
    return rate;
}

// Sorts its own copy. The index is p times the count, rounded down and held to the last element:
// 200 samples at 0.99 give index 198. No samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = 1024;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        // An option without a value after it is passed over. `++i` consumes the value, so it is
        // not read as an option itself.
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) base = argv[++i];
    }
    // MiB to bytes: 1024 << 20 is 1,073,741,824. The rates printed below are in units of 1,000,000
    // bytes instead.
    const std::uint64_t total = mib << 20;
    auto network = platform::makeNetwork();
    const double raw = rawTls(*network, total);
    const BulkRun bulk = framedBulk(*network, total);
    const double file = engineFile(*network, total, base);
    std::printf("size_mib=%llu\n", static_cast<unsigned long long>(mib));
    std::printf("raw_tls_mb_per_s=%.1f\n", raw / 1e6);
    std::printf("bulk_lane_mb_per_s=%.1f\nbulk_ratio=%.2f\n", bulk.bytesPerSecond / 1e6, bulk.bytesPerSecond / raw);
    std::printf("typing_rtt_median_ms=%.3f\ntyping_rtt_p99_ms=%.3f\ntyping_samples=%zu\n",
                percentile(bulk.roundTripsMs, 0.5), percentile(bulk.roundTripsMs, 0.99), bulk.roundTripsMs.size());
    std::printf("engine_file_mb_per_s=%.1f\nfile_ratio=%.2f\n", file / 1e6, file / raw);
    return 0;
}
