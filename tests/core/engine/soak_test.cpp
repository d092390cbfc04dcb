// A streaming session held open with input flowing, as a controller left connected all day
// would be: once warmed up, the process's memory, threads and descriptors stay flat.
// BRINDLE_SOAK_SECONDS sets the length (20 s by default); the long soak is
//   BRINDLE_SOAK_SECONDS=3600 build/default/tests/engine_test --gtest_filter='Soak.*'
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "support/engine_peer.h"
#include "support/resources.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace std::chrono_literals;
using testing::heldHandles;
using testing::threadCount;
using testing::loopback;
using testing::network;
using testing::Peer;

struct Usage {
    long rssKiB = 0;
    int threads = 0, fds = 0;
};

Usage usageNow() {
    Usage u;
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    u.rssKiB = resident * (::sysconf(_SC_PAGESIZE) / 1024);
    u.threads = static_cast<int>(threadCount().value_or(0));
    u.fds = static_cast<int>(heldHandles().value_or(0));
    return u;
}

// A sanitizer's quarantine and shadow memory grow on their own; there only threads and
// descriptors say something about the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsOurs = false;
#else
constexpr bool kMemoryIsOurs = true;
#endif

std::chrono::seconds soakLength() {
    const char* s = std::getenv("BRINDLE_SOAK_SECONDS");
    return std::chrono::seconds(s ? std::max(5, std::atoi(s)) : 20);
}

TEST(Soak, AStreamingSessionWithInputKeepsItsResourcesFlat) {
    const auto length = soakLength();
    auto desk = std::make_shared<host::TestPatternDesk>(1920, 1080, true);
    auto media = std::make_shared<host::StreamingHostMedia>(desk, desk);
    Peer host("host-pc", network(), media);
    Peer ctrl("ctrl-pc", network());
    const int port = host.listen();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome && outcome->kind == ClientEventKind::connected);

    // Input paced by the pictures: a move after each, a click and a key every tenth.
    const auto start = Clock::now(), warm = start + length / 4, end = start + length;
    std::optional<Usage> baseline;
    Usage peak;
    long inputs = 0;
    for (int seen = ctrl.log().frames(); Clock::now() < end;) {
        ASSERT_TRUE(ctrl.log().waitFrames(seen + 1, 10s)) << "the pictures stopped after " << seen;
        seen = ctrl.log().frames();
        const std::int64_t x = (inputs * 97) % 10000, y = (inputs * 61) % 10000;
        ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::move, x, y}));
        if (++inputs % 10 == 0) {
            ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::button, x, y, 1, true}));
            ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::button, x, y, 1, false}));
            ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::key, 0, 0, 0, true, 0x41}));
            ASSERT_TRUE(ctrl.engine().SendInput({protocol::InputKind::key, 0, 0, 0, false, 0x41}));
        }
        if (Clock::now() < warm) continue;
        const Usage now = usageNow();
        if (!baseline) baseline = now;
        peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
        peak.threads = std::max(peak.threads, now.threads);
        peak.fds = std::max(peak.fds, now.fds);
    }
    ASSERT_TRUE(baseline);
    RecordProperty("inputs", static_cast<int>(inputs));
    RecordProperty("frames", ctrl.log().frames());
    RecordProperty("rss_baseline_kib", static_cast<int>(baseline->rssKiB));
    RecordProperty("rss_peak_kib", static_cast<int>(peak.rssKiB));
    // The pictures of one session in flight (a few 8 MB frames at most) and allocator slack.
    if (kMemoryIsOurs) {
        EXPECT_LE(peak.rssKiB, baseline->rssKiB + 48 * 1024);
    }
    EXPECT_LE(peak.threads, baseline->threads);
    EXPECT_LE(peak.fds, baseline->fds);
    EXPECT_GT(desk->landed().clicks.size(), 0u);

    mark = ctrl.log().mark();
    ctrl.engine().DisconnectClient();
    EXPECT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, mark, 30s));
}

}  // namespace
}  // namespace brindle
