// Runs a libFuzzer-style target where libFuzzer is not available (GCC). Without coverage
// feedback it relies on its seeds being valid inputs: each run takes a seed, applies a few
// structure-blind mutations from a fixed-seed generator, and calls the target. Sanitizer
// reports and crashes leave the input behind as crash-<run>.
//
//   payload_fuzz [-max_total_time=S] [-runs=N] [-seed=N] [-max_len=N] [-timeout=S] DIR|FILE...
//
// Files are run once each (to reproduce a crash); directories are seed corpora.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Replays named files, or runs a pool of seeds and then mutated copies of them until a run or time
// limit is reached. main fills the pool and installs the handlers before the first run, because
// run() publishes each input through g_current and g_artifact for saveCurrent() to write out if
// the process dies. Mutator takes its choices from one generator, so the same -seed and -max_len
// over the same pool in the same order give the same inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

// The input being run, kept where a signal handler can write it out.
const Input* g_current = nullptr;
// Room for any run number: "crash-", at most 20 digits and the terminator take 27 bytes.
char g_artifact[64] = "crash-input";

// Uses plain open, write and close because it can run inside a signal handler, where stdio might
// be interrupted holding its own lock. One death can arrive by two routes, and the saved flag lets
// only the first write.
void saveCurrent() {
    static volatile std::sig_atomic_t saved = 0;
    if (!g_current || saved) return;
    saved = 1;
    int fd = ::open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const std::uint8_t* p = g_current->data();
    std::size_t left = g_current->size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The length leaves out the terminating zero. GCC still warns about an ignored write() result
    // under a plain cast to void, hence the !.
    static const char note[] = "\n== input written to ";
    (void)!::write(2, note, sizeof note - 1);
    (void)!::write(2, g_artifact, std::strlen(g_artifact));
    (void)!::write(2, "\n", 1);
}

extern "C" void onTimeout(int) {
    static const char note[] = "== one input ran past -timeout\n";
    (void)!::write(2, note, sizeof note - 1);
    saveCurrent();
    // _Exit runs no destructors or atexit handlers, which could block on a lock the interrupted
    // target holds.
    std::_Exit(70);
}

extern "C" void onFatalSignal(int sig) {
    saveCurrent();
    // With the default action back, the process ends by the same signal and its parent sees the
    // real cause. Left installed, this handler would be entered again.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Seconds allowed per input; 0 means no limit, as alarm(0) sets no alarm.
unsigned g_timeout = 10;

void run(const Input& input, std::uint64_t id) {
    // Formatted before the input is published, so a handler finds the name ready.
    std::snprintf(g_artifact, sizeof g_artifact, "crash-%llu", static_cast<unsigned long long>(id));
    g_current = &input;
    ::alarm(g_timeout);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ::alarm(0);
    g_current = nullptr;
}

Input readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Input(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    // The pool must not be empty. One to four edits go to a copy, so the pool stays as loaded; the
    // length cap comes last because inserts and splices can overshoot it.
    Input mutate(const std::vector<Input>& pool, std::size_t maxLen) {
        Input in = pool[below(pool.size())];
        const int steps = 1 + static_cast<int>(below(4));
        for (int i = 0; i < steps; ++i) once(in, pool);
        if (in.size() > maxLen) in.resize(maxLen);
        return in;
    }

private:
    // Gives 0 to n - 1, and 0 for n == 0, where the modulo would be undefined.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

    // Lowest byte first, dropping what falls past the end: 4097 in two bytes is 01 10, and at the
    // last position only the 01 is stored.
    void putLE(Input& in, std::size_t at, std::uint64_t v, int bytes) {
        for (int b = 0; b < bytes && at + b < in.size(); ++b) in[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }

    // Values that sit on the edges of lengths, counts and sizes.
    std::uint64_t interesting(const Input& in) {
        static const std::uint64_t values[] = {0,      1,      2,       0x7F,    0x80,    0xFF,      0x100,
                                               4095,   4096,   4097,    8191,    8192,    8193,      0x7FFF,
                                               0x8000, 0xFFFF, 0x10000, 5242880, 5242881, 0xFFFFFFFF};
        // One time in four, the input's own length or a neighbour: 9, 10 or 11 for 10 bytes.
        // once() handles empty inputs earlier, so the subtraction can't wrap.
        if (below(4) == 0) return in.size() + below(3) - 1;
        return values[below(std::size(values))];
    }

    void once(Input& in, const std::vector<Input>& pool) {
        if (in.empty()) {
            in.push_back(static_cast<std::uint8_t>(rng_()));
            return;
        }
        const std::size_t at = below(in.size());
        switch (below(11)) {
        case 0: in[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
        case 1: in[at] = static_cast<std::uint8_t>(rng_()); break;
        // Shifts the byte by -16 to +16, wrapping at 256: 250 plus 10 becomes 4.
        case 2: in[at] = static_cast<std::uint8_t>(in[at] + static_cast<int>(below(33)) - 16); break;
        case 3: putLE(in, at, interesting(in), 1); break;
        case 4: putLE(in, at, interesting(in), 2); break;
        case 5: putLE(in, at, interesting(in), 4); break;
        case 6: {  // insert random bytes
            const std::size_t n = 1 + below(8);
            Input bytes(n);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_());
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
            break;
        }
        case 7: {  // erase a range
            const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 64));
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 8: {  // repeat a range elsewhere
            const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 256));
            // Copied out first, because insert() may not take a range from the vector it changes.
            const Input chunk(in.begin() + static_cast<std::ptrdiff_t>(at),
                              in.begin() + static_cast<std::ptrdiff_t>(at + n));
            const std::size_t to = below(in.size() + 1);
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(to), chunk.begin(), chunk.end());
            break;
        }
        // Always drops at least one byte, since at is below the size. At 0 nothing is left, and a
        // further edit restarts from one random byte.
        case 9: in.resize(at); break;
        default: {  // this input's head on another's tail
            const Input& other = pool[below(pool.size())];
            const std::size_t from = below(other.size() + 1);
            in.resize(at);
            in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        }
    }

    std::mt19937_64 rng_;
};

bool flag(const char* arg, const char* name, std::uint64_t& value) {
    const std::size_t n = std::strlen(name);
    // The '=' must follow the name directly, so "-seeds=3" is not taken for -seed.
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = std::strtoull(arg + n + 1, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t maxTime = 0, runs = 0, seed = 1, maxLen = 64 * 1024, timeout = 10;
    std::vector<Input> seeds;
    std::vector<std::filesystem::path> once;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (flag(a, "-max_total_time", maxTime) || flag(a, "-runs", runs) || flag(a, "-seed", seed) ||
            flag(a, "-max_len", maxLen) || flag(a, "-timeout", timeout))
            continue;
        if (a[0] == '-') {
            std::fprintf(stderr, "ignoring unknown flag %s\n", a);
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(a, ec)) {
            for (const auto& e : std::filesystem::directory_iterator(a))
                if (e.is_regular_file()) seeds.push_back(readFile(e.path()));
        } else {
            once.push_back(a);
        }
    }

    // The sanitizers report faults themselves and then call back; traps and aborts they leave alone.
    __sanitizer_set_death_callback(saveCurrent);
    for (int sig : {SIGABRT, SIGILL}) std::signal(sig, onFatalSignal);
    std::signal(SIGALRM, onTimeout);
    g_timeout = static_cast<unsigned>(timeout);

    // One named file is enough to turn mutation off; directories given beside it are read but not
    // run.
    if (!once.empty()) {
        for (const auto& p : once) {
            std::fprintf(stderr, "Running: %s\n", p.c_str());
            run(readFile(p), 0);
        }
        std::fprintf(stderr, "Executed %zu inputs\n", once.size());
        return 0;
    }
    // An empty seed keeps mutate() from indexing an empty pool.
    if (seeds.empty()) seeds.push_back({});
    // A limit of 0 means none, so with both at 0 the loop below would not end.
    if (maxTime == 0 && runs == 0) maxTime = 60;

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::uint64_t n = 0;
    // Seeds run once each at full length, whatever the limits, and count as runs: with 30 seeds,
    // -runs=100 leaves 70 mutated inputs.
    for (const Input& s : seeds) run(s, n++);

    Mutator mutator(seed);
    double nextReport = 10;
    while ((runs == 0 || n < runs) && (maxTime == 0 || elapsed() < static_cast<double>(maxTime))) {
        run(mutator.mutate(seeds, maxLen), n++);
        if (elapsed() >= nextReport) {
            std::fprintf(stderr, "#%llu\t%.0f exec/s\n", static_cast<unsigned long long>(n), n / elapsed());
            nextReport += 10;
        }
    }
    std::fprintf(stderr, "Done %llu runs in %.0f second(s), %zu seeds, seed=%llu\n", static_cast<unsigned long long>(n),
                 elapsed(), seeds.size(), static_cast<unsigned long long>(seed));
    return 0;
}
