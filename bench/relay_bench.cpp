// brindle-relay under load, as a separate process on 127.0.0.1:
//  1. memory with many idle host registrations (VmRSS and VmHWM from /proc/<pid>/status);
//  2. CPU (utime + stime from /proc/<pid>/stat) and bytes moved with busy tunnels, each
//     carrying 64 KiB frames both ways as fast as the relay takes them.
// Prints one line of key=value figures.
//   relay_bench [--relay PATH] [--registrations N] [--tunnels N] [--seconds S]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/crypto/crypto.h"
#include "core/relayauth/device_id.h"
#include "core/relayauth/signing.h"

// Starts the relay as a child process, loads it with WebSocket clients over loopback and reads its
// memory and CPU use from /proc. RelayProcess turns the relay's output into a port and event
// counts, which main waits on between phases. The clients share one io_context that only the main
// thread runs, so their state needs no locks. Phases build on each other: idle hosts register and
// stay connected, tunnel hosts register, controllers join them by device ID, and then both ends
// pump frames while counters are read before and after a timed span.
extern char** environ;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "relay_bench: %s\n", why.c_str());
    std::exit(1);
}

// The relay as a child process; its event lines are read on a thread of their own so the
// pipe never fills, and counted.
class RelayProcess {
public:
    explicit RelayProcess(const std::string& program) {
        int out[2];
        if (pipe(out) != 0) die("pipe failed");
        // These strings must stay alive and unmoved until posix_spawn returns, as argv points into
        // them. Port 0 lets the system choose; waitForPort learns the result. The high limits keep
        // the load from being refused by a quota.
        std::vector<std::string> args = {program,
                                         "--listen", "127.0.0.1:0",
                                         "--max-per-address", "1000000",
                                         "--max-connections", "1000000",
                                         "--max-registrations", "1000000",
                                         "--max-tunnels", "100000",
                                         // Idle clients here never read: no pings during the run.
                                         "--ping-interval", "1h"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, its copy of the read end is closed, and
        // its input is empty.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            die("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or the pipe would never report its end and both
        // readLines and stop would keep waiting.
        close(out[1]);
        // The descriptor is captured by value because out is local to the constructor. By now all
        // members are built, so the thread may use them.
        reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
    }

    ~RelayProcess() {
        // Stopping first ends the pipe, which lets the reader finish and the join return. If main
        // has already stopped the relay, this call does nothing.
        stop();
        if (reader_.joinable()) reader_.join();
    }

    pid_t pid() const { return pid_; }

    std::uint16_t waitForPort() {
        std::unique_lock lock(mu_);
        // Also wakes when the relay exits early, so a failed start is reported at once, not after
        // 20 seconds.
        if (!changed_.wait_for(lock, 20s, [&] { return port_ != 0 || ended_; }) || port_ == 0)
            die("the relay did not start listening");
        return port_;
    }

    // Waits until `count(lines)` reaches `n`.
    bool waitForCount(const std::string& prefix, std::size_t n, std::chrono::seconds timeout) {
        std::unique_lock lock(mu_);
        // Counts run from the relay's start, so callers pass totals, not increments. The count is
        // tested again after the wait because the relay's exit also ends it.
        return changed_.wait_for(lock, timeout, [&] { return counts_[prefix] >= n || ended_; }) && counts_[prefix] >= n;
    }

    // TERM, then wait for the pipe to close (the process has gone) and reap it.
    int stop() {
        // A repeated call returns the stored exit code.
        if (pid_ <= 0) return exit_;
        kill(pid_, SIGTERM);
        std::unique_lock lock(mu_);
        // A relay that ignores TERM for 20 seconds is killed, so the waitpid below cannot block
        // for good.
        if (!changed_.wait_for(lock, 20s, [&] { return ended_; })) kill(pid_, SIGKILL);
        // The reader needs this mutex to record the end of the pipe.
        lock.unlock();
        int status = 0;
        waitpid(pid_, &status, 0);
        // Once reaped, the id may be given to another process, so it must not be signalled again.
        pid_ = -1;
        // Death by signal becomes -1, which main turns into a failing result.
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_;
    }

private:
    // A read can end in the middle of a line, so pending carries the unfinished tail over to the
    // next one.
    void readLines(int fd) {
        std::string pending;
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t start = 0;
            std::lock_guard lock(mu_);
            // start moves past each complete line. line is a view into pending, so nothing is
            // erased until the loop is done.
            for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n', start)) {
                std::string_view line(pending.data() + start, eol - start);
                start = eol + 1;
                if (line.starts_with("relay: listening on ")) port_ = static_cast<std::uint16_t>(std::stoi(std::string(line.substr(line.rfind(':') + 1))));
                for (const char* prefix : {"relay: register ", "relay: join "})
                    if (line.starts_with(prefix)) counts_[prefix]++;
            }
            pending.erase(0, start);
            changed_.notify_all();
        }
        close(fd);
        std::lock_guard lock(mu_);
        // Set under the mutex as the thread's last act, so waiters see the final counts together
        // with the end.
        ended_ = true;
        changed_.notify_all();
    }

    // Above zero only while there is a child to signal and reap.
    pid_t pid_ = -1;
    int exit_ = -1;
    std::thread reader_;
    // Guards port_, ended_ and counts_, which the reader thread writes. pid_ and exit_ are left to
    // the owning thread.
    std::mutex mu_;
    std::condition_variable changed_;
    std::uint16_t port_ = 0;
    bool ended_ = false;
    std::map<std::string, std::size_t> counts_;
};

struct Memory {
    long rssKb = 0, hwmKb = 0;
};

// Figures stay 0 if the process has gone or a line is missing.
Memory readMemory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    for (std::string line; std::getline(in, line);) {
        // stol skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
        if (line.starts_with("VmRSS:")) m.rssKb = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:")) m.hwmKb = std::stol(line.substr(6));
    }
    return m;
}

// utime + stime in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name, which ends at the last ')'.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // The first field after the name is number 3 of the stat line, hence the start value; 14 and
    // 15 are utime and stime.
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

struct Device {
    brindle::crypto::Ed25519KeyPair keys;
    std::string id;
};

// A fresh key pair per call gives each client its own device ID.
Device makeDevice() {
    Device d;
    d.keys = brindle::crypto::generateEd25519().value();
    d.id = brindle::relayauth::DeviceID(d.keys.publicKey);
    return d;
}

// The signature covers the role, target, path and time, so the path signed here must equal the one
// in the request line. The time is taken when the request is built, not when it is sent.
std::string upgradeRequest(std::uint16_t port, const Device& d, const char* role, const std::string& target) {
    auto headers = brindle::relayauth::SignedHeaders(d.keys.privateKey, d.keys.publicKey, role, target, "/relay",
                                                     std::chrono::system_clock::now())
                       .value();
    // A constant Sec-WebSocket-Key is enough because readHead checks the status line and not the
    // accept value.
    std::string r = "GET /relay HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: qel-relay-v1\r\n";
    for (const auto& [name, values] : headers) r += name + ": " + values.front() + "\r\n";
    return r + "\r\n";
}

// Counts the payload bytes of the relay's (unmasked) frames as they stream in.
struct FrameCounter {
    std::uint64_t payload = 0;
    // Payload bytes of the current frame still to come; above zero means feed is inside a payload.
    std::uint64_t remaining = 0;
    // The longest header is 2 + 8 + 4 = 14 bytes.
    std::array<std::uint8_t, 14> head{};
    std::size_t headLen = 0;

    // Works across arbitrary splits: the position within a header or payload is kept between
    // calls, so a frame may arrive in any number of pieces. Bytes must be fed in order and without
    // gaps, or later payload would be read as headers.
    void feed(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            if (remaining > 0) {
                auto k = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, n));
                payload += k;
                remaining -= k;
                p += k;
                n -= k;
                continue;
            }
            head[headLen++] = *p++;
            --n;
            if (headLen < 2) continue;
            const std::uint8_t len7 = head[1] & 0x7f;
            // The 7-bit length tells how long the header is: up to 125 needs 2 bytes, 126 needs 4,
            // 127 needs 10, and a mask adds 4.
            const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head[1] & 0x80) ? 4 : 0);
            if (headLen < need) continue;
            std::uint64_t len = len7;
            if (len7 >= 126) {
                len = 0;
                // The length is big-endian: 00 00 00 00 00 01 00 00 gives 65536.
                for (std::size_t i = 2; i < 2 + (len7 == 126 ? 2u : 8u); ++i) len = (len << 8) | head[i];
            }
            // An empty frame leaves this at 0, so the next byte starts a new header.
            remaining = len;
            headLen = 0;
        }
    }
};

// One client connection: the upgrade, then idle or pumping.
struct Client : std::enable_shared_from_this<Client> {
    explicit Client(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    asio::streambuf head;
    // A member because the asynchronous write needs the text to stay alive until it completes.
    std::string request;
    FrameCounter counter;
    // Sized in pump, so idle clients carry no read buffer.
    std::vector<std::uint8_t> readBuf;
    bool upgraded = false;

    // done is called once on each path. The handlers hold a shared pointer to the client, so it
    // must be owned by a shared_ptr and lives until the handshake ends.
    void upgrade(std::uint16_t port, std::function<void(bool)> done) {
        socket.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                             [self = shared_from_this(), done = std::move(done)](boost::system::error_code ec) mutable {
                                 if (ec) return done(false);
                                 self->socket.set_option(tcp::no_delay(true));
                                 asio::async_write(self->socket, asio::buffer(self->request),
                                                   [self, done = std::move(done)](boost::system::error_code ec, std::size_t) mutable {
                                                       if (ec) return done(false);
                                                       self->readHead(std::move(done));
                                                   });
                             });
    }

    void readHead(std::function<void(bool)> done) {
        // The read may go past the blank line; n counts just the bytes up to and including it.
        asio::async_read_until(socket, head, "\r\n\r\n",
                               [self = shared_from_this(), done = std::move(done)](boost::system::error_code ec, std::size_t n) {
                                   if (ec) return done(false);
                                   std::string text(asio::buffers_begin(self->head.data()),
                                                    asio::buffers_begin(self->head.data()) + static_cast<std::ptrdiff_t>(n));
                                   self->head.consume(n);
                                   self->upgraded = text.starts_with("HTTP/1.1 101 ");
                                   // Frames that came with the answer (the ready line).
                                   auto rest = self->head.data();
                                   // These bytes must go through the counter: a frame may begin
                                   // here and end in a later read, and skipping its start would
                                   // misalign the count.
                                   self->counter.feed(static_cast<const std::uint8_t*>(rest.data()), rest.size());
                                   self->head.consume(rest.size());
                                   self->request.clear();
                                   self->request.shrink_to_fit();
                                   done(self->upgraded);
                               });
    }

    // Starts one read chain and one write chain and returns at once. frame and running are held by
    // reference, so both must outlive the last handler that runs.
    void pump(const std::vector<std::uint8_t>& frame, const std::atomic<bool>& running) {
        readBuf.resize(256 * 1024);
        readMore(running);
        writeMore(frame, running);
    }

    void readMore(const std::atomic<bool>& running) {
        socket.async_read_some(asio::buffer(readBuf), [self = shared_from_this(), &running](boost::system::error_code ec, std::size_t n) {
            // Counts before checking the error, so bytes delivered with it are included.
            self->counter.feed(self->readBuf.data(), n);
            // The next read starts after this one is counted, so readBuf is never filled while in
            // use.
            if (!ec && running) self->readMore(running);
        });
    }

    void writeMore(const std::vector<std::uint8_t>& frame, const std::atomic<bool>& running) {
        // One write at a time per socket: two overlapping async_write calls could mix their bytes.
        // The frame is not modified, so all clients share it.
        asio::async_write(socket, asio::buffer(frame), [self = shared_from_this(), &frame, &running](boost::system::error_code ec, std::size_t) {
            if (!ec && running) self->writeMore(frame, running);
        });
    }
};

// Upgrades every client, at most `window` handshakes in flight; returns how many succeeded.
std::size_t upgradeAll(asio::io_context& io, std::vector<std::shared_ptr<Client>>& clients, std::uint16_t port,
                       std::size_t window) {
    std::size_t next = 0, ok = 0;
    // Each finished handshake, good or bad, starts the next, which keeps up to window of them in
    // flight. The captured locals stay valid because run returns before this function does.
    std::function<void()> startNext = [&] {
        if (next >= clients.size()) return;
        clients[next++]->upgrade(port, [&](bool good) {
            ok += good;
            startNext();
        });
    };
    for (std::size_t i = 0; i < window; ++i) startNext();
    // A context whose run has ended stays stopped, and without this a second run would return at
    // once.
    io.restart();
    io.run();  // returns when every handshake has finished: nothing else is pending
    return ok;
}

// Builds a final binary frame: 2 bytes, an 8-byte length, a 4-byte key and the payload, so 64 KiB
// makes 65550 bytes. The 8-byte length form is meant for payloads of 65536 bytes and more, which
// the size used here just reaches.
std::vector<std::uint8_t> clientFrame(std::size_t payload) {
    // Masked as a client must; a fixed key is enough for the relay.
    std::vector<std::uint8_t> f = {0x82, 0x80 | 127};
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(payload) >> (8 * i)));
    const std::uint8_t key[4] = {0x5a, 0x13, 0xc7, 0x2e};
    f.insert(f.end(), key, key + 4);
    // Byte i is XORed with key byte i % 4, as WebSocket masking requires.
    for (std::size_t i = 0; i < payload; ++i) f.push_back(static_cast<std::uint8_t>((i * 31) ^ key[i % 4]));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::string relayPath = BRINDLE_RELAY_PATH;
    std::size_t registrations = 10'000, tunnels = 100;
    double seconds = 3.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--relay") relayPath = value;
        else if (flag == "--registrations") registrations = std::stoul(value);
        else if (flag == "--tunnels") tunnels = std::stoul(value);
        else if (flag == "--seconds") seconds = std::stod(value);
        else die("usage: relay_bench [--relay PATH] [--registrations N] [--tunnels N] [--seconds S]");
    }
    // One descriptor per client connection on this side too.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Raises the soft limit to the hard one. This comes before the relay starts, so the child
    // inherits it for its own end of each connection.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    // The defaults need 10000 + 2 * 100 + 64 = 10264 descriptors; the 64 leaves room for pipes and
    // files.
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < registrations + 2 * tunnels + 64)
        die("the open-file limit " + std::to_string(lim.rlim_cur) + " is too low for " + std::to_string(registrations) +
            " registrations");
    // Writing to a closed connection then returns an error and does not end the process.
    signal(SIGPIPE, SIG_IGN);

    RelayProcess relay(relayPath);
    const std::uint16_t port = relay.waitForPort();
    const Memory atStart = readMemory(relay.pid());

    // 1. Idle registrations.
    asio::io_context io;
    // Keeps the idle clients alive: after the handshake no handler holds them, and destroying one
    // would close its connection.
    std::vector<std::shared_ptr<Client>> idle;
    idle.reserve(registrations);
    for (std::size_t i = 0; i < registrations; ++i) {
        auto c = std::make_shared<Client>(io);
        // Keys and signatures are made before the clock starts, so their cost is not counted as
        // registration time.
        c->request = upgradeRequest(port, makeDevice(), "host", {});
        idle.push_back(std::move(c));
    }
    const auto registerStart = Clock::now();
    const std::size_t registered = upgradeAll(io, idle, port, 256);
    if (registered != registrations) die("only " + std::to_string(registered) + " registrations were accepted");
    // The relay's own log lines are awaited as well as the upgrade answers, so the memory reading
    // below covers all registrations.
    if (!relay.waitForCount("relay: register ", registrations, 60s)) die("the relay did not register every host");
    const double registerSeconds = std::chrono::duration<double>(Clock::now() - registerStart).count();
    const Memory withIdle = readMemory(relay.pid());

    // 2. Busy tunnels: hosts register, controllers join them, then both sides push frames.
    std::vector<std::shared_ptr<Client>> hosts, controllers;
    std::vector<Device> hostDevices;
    for (std::size_t i = 0; i < tunnels; ++i) {
        hostDevices.push_back(makeDevice());
        auto h = std::make_shared<Client>(io);
        h->request = upgradeRequest(port, hostDevices.back(), "host", {});
        hosts.push_back(std::move(h));
    }
    if (upgradeAll(io, hosts, port, 64) != tunnels) die("tunnel hosts were refused");
    // The relay's count still includes the idle hosts, hence the sum.
    if (!relay.waitForCount("relay: register ", registrations + tunnels, 30s)) die("tunnel hosts did not register");
    for (std::size_t i = 0; i < tunnels; ++i) {
        auto c = std::make_shared<Client>(io);
        // Controller i names host i, so the hosts must be registered before this phase.
        c->request = upgradeRequest(port, makeDevice(), "controller", hostDevices[i].id);
        controllers.push_back(std::move(c));
    }
    if (upgradeAll(io, controllers, port, 64) != tunnels) die("controllers were refused");
    if (!relay.waitForCount("relay: join ", tunnels, 30s)) die("the tunnels were not joined");

    const auto frame = clientFrame(64 * 1024);
    std::atomic<bool> running{true};
    std::vector<std::shared_ptr<Client>> busy;
    busy.insert(busy.end(), hosts.begin(), hosts.end());
    busy.insert(busy.end(), controllers.begin(), controllers.end());
    // Only queues the first operations; no data moves until the context runs.
    for (auto& c : busy) c->pump(frame, running);
    auto received = [&] {
        std::uint64_t n = 0;
        for (auto& c : busy) n += c->counter.payload;
        return n;
    };
    io.restart();
    // Lets the tunnels reach a steady flow before the first readings.
    io.run_for(500ms);  // warm-up
    const auto t0 = Clock::now();
    // No handler runs between these readings, as the context is driven from this thread, so time,
    // CPU and bytes start together.
    const long cpu0 = cpuTicks(relay.pid());
    const std::uint64_t bytes0 = received();
    io.run_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    // Uses the measured time, since run_for can overrun a little.
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const long cpu1 = cpuTicks(relay.pid());
    const std::uint64_t bytes1 = received();
    const Memory afterTunnels = readMemory(relay.pid());
    // Cleared before the sockets close, so handlers that still run do not start new operations.
    running = false;
    for (auto& c : busy) {
        boost::system::error_code ec;
        c->socket.close(ec);
    }
    io.restart();
    // Runs the cancelled handlers, which release their clients; returns early once none are left.
    io.run_for(2s);

    // Converts ticks to seconds: 250 ticks at 100 per second are 2.5 s.
    const double cpuSeconds = static_cast<double>(cpu1 - cpu0) / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double bytesPerSecond = static_cast<double>(bytes1 - bytes0) / elapsed;
    // Stopped before printing so that the exit code can be part of the line.
    const int exitCode = relay.stop();

    // Growth from 10000 to 60000 kB over 10000 registrations prints 5120 bytes each. The CPU
    // figure can pass 100 percent if the relay uses several cores, and the cost per GiB is 0 when
    // no bytes moved.
    std::printf(
        "relay_bench registrations=%zu register_seconds=%.2f start_rss_kb=%ld idle_rss_kb=%ld idle_hwm_kb=%ld "
        "bytes_per_registration=%.0f tunnels=%zu seconds=%.2f relay_cpu_percent=%.1f bytes_per_s=%.0f "
        "cpu_seconds_per_gib=%.3f busy_rss_kb=%ld busy_hwm_kb=%ld relay_exit=%d\n",
        registrations, registerSeconds, atStart.rssKb, withIdle.rssKb, withIdle.hwmKb,
        static_cast<double>(withIdle.rssKb - atStart.rssKb) * 1024.0 / static_cast<double>(registrations), tunnels,
        elapsed, 100.0 * cpuSeconds / elapsed, bytesPerSecond,
        bytesPerSecond > 0 ? cpuSeconds / (static_cast<double>(bytes1 - bytes0) / (1024.0 * 1024 * 1024)) : 0.0,
        afterTunnels.rssKb, afterTunnels.hwmKb, exitCode);
    return exitCode == 0 ? 0 : 1;
}
