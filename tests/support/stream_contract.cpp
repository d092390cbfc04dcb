#include "support/stream_contract.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

#include "core/net/host_port.h"
#include "support/thread_state.h"

namespace brindle {
void PrintTo(const Error& e, std::ostream* os) {
    *os << '"' << e.message() << "\" (code " << static_cast<int>(e.code()) << ")";
}
}  // namespace brindle

namespace brindle::testing {
namespace {

using namespace std::chrono_literals;
using Call = StreamPair::Call;

// Upper bound for anything that should end promptly; never a measured duration. A call the test
// waits for gets twice as long, so that its own safety-net deadline fires first.
constexpr auto kBound = 30s;
// Writes to a peer that reads nothing must block long before this much.
constexpr std::size_t kFillLimit = 256u << 20;

net::Deadline within(Clock::duration d) { return Clock::now() + d; }

std::uint8_t patternAt(std::uint64_t i, std::uint64_t seed) {
    return static_cast<std::uint8_t>(((i ^ (seed << 40)) * 0x9E3779B97F4A7C15ull) >> 56);
}

Error outcome(const Result<std::size_t>& r) {
    return r ? Error("read returned " + std::to_string(*r) + " bytes instead of failing") : r.error();
}

// Writes until a write fails, as one must once the peer stops reading, and gives that failure.
Error writeUntilRefused(net::Stream& s) {
    const Bytes chunk(1u << 20, 0x5a);
    for (std::size_t total = 0; total < kFillLimit; total += chunk.size())
        if (auto st = s.write(chunk); !st) return st.error();
    return Error("wrote " + std::to_string(kFillLimit) + " bytes to a peer that reads nothing");
}

Error callOn(net::Stream& s, Call call) {
    if (call == Call::write) return writeUntilRefused(s);
    std::uint8_t b[64];
    return outcome(s.read(b));
}

const char* nameOf(Call call) { return call == Call::read ? "read" : "write"; }

// Runs `call` on end a of `p` on a thread of its own and gives the error it ended with. With
// `act`, waits until the call blocks and then runs `act` from this thread. A call still running
// long after that fails the test; both ends are then closed to free its thread.
Error runCall(StreamPair& p, Call call, const std::function<void()>& act = {}) {
    std::promise<ThreadRef> started;
    auto tid = started.get_future();
    std::promise<Error> ended;
    auto result = ended.get_future();
    std::thread t([&] {
        started.set_value(currentThread());
        ended.set_value(callOn(*p.a, call));
    });
    const ThreadRef thread = tid.get();
    if (act) {
        const auto deadline = Clock::now() + kBound;
        const bool blocked = p.waitBlocked ? p.waitBlocked(call, deadline) : waitUntilSleeping(thread, deadline);
        EXPECT_TRUE(blocked) << "the " << nameOf(call) << " never blocked";
        act();
    }
    if (result.wait_for(2 * kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the " << nameOf(call) << " did not end";
        p.a->close();
        p.b->close();
    }
    t.join();
    return result.get();
}

}  // namespace

std::string streamPairName(const ::testing::TestParamInfo<StreamPairFactory>& info) { return info.param.name; }

void StreamContract::SetUp() {
    auto made = GetParam().make();
    ASSERT_TRUE(made.has_value()) << made.error().message();
    pair = std::move(*made);
}

void StreamContract::TearDown() {
    if (pair.a) pair.a->close();
    if (pair.b) pair.b->close();
}

// One writer and one reader on each end at once, in pieces of every size: each direction keeps
// every byte, in order, and no read comes back empty.
TEST_P(StreamContract, BytesArriveCompleteAndInOrderBothWaysAtOnce) {
    constexpr std::size_t kTotal = 3u << 20;
    for (auto* s : {pair.a.get(), pair.b.get()}) {
        s->setReadDeadline(within(kBound));  // safety net only
        s->setWriteDeadline(within(kBound));
    }
    struct Direction {
        const char* name;
        net::Stream* from;
        net::Stream* to;
        std::uint64_t seed;
        Status wrote = ok(), read = ok();
        std::size_t received = 0, firstBad = kTotal, emptyReads = 0;
    };
    Direction dirs[] = {{"a to b", pair.a.get(), pair.b.get(), 1}, {"b to a", pair.b.get(), pair.a.get(), 2}};
    std::vector<std::thread> threads;
    for (Direction& d : dirs) {
        threads.emplace_back([&d] {
            Bytes chunk;
            for (std::size_t sent = 0, step = 1; sent < kTotal; step = step * 7 % 131071 + 1) {
                const std::size_t n = std::min(kTotal - sent, step);
                chunk.resize(n);
                for (std::size_t i = 0; i < n; ++i) chunk[i] = patternAt(sent + i, d.seed);
                d.wrote = d.from->write(chunk);
                if (!d.wrote) return;
                sent += n;
            }
        });
        threads.emplace_back([&d] {
            Bytes buf(300000);
            const std::size_t sizes[] = {1, 7, 4096, 65536, 300000};
            for (std::size_t k = 0; d.received < kTotal; ++k) {
                auto n = d.to->read(std::span(buf.data(), sizes[k % std::size(sizes)]));
                if (!n) {
                    d.read = fail(n.error());
                    return;
                }
                d.emptyReads += *n == 0;
                for (std::size_t i = 0; i < *n && d.firstBad == kTotal; ++i)
                    if (buf[i] != patternAt(d.received + i, d.seed)) d.firstBad = d.received + i;
                d.received += *n;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const Direction& d : dirs) {
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(d.wrote.has_value()) << d.wrote.error().message();
        EXPECT_TRUE(d.read.has_value()) << d.read.error().message();
        EXPECT_EQ(d.received, kTotal);
        EXPECT_EQ(d.firstBad, kTotal) << "first byte that differs";
        EXPECT_EQ(d.emptyReads, 0u) << "reads that returned nothing";
    }
}

TEST_P(StreamContract, AReadReturnsWhatHasArrivedWithoutWaitingToFillItsBuffer) {
    pair.a->setReadDeadline(within(kBound));  // a read that waits for more fails at this
    ASSERT_TRUE(pair.b->write(asBytes("abc")).has_value());
    Bytes buf(65536);
    auto n = pair.a->read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    ASSERT_GE(*n, 1u);
    ASSERT_LE(*n, 3u);
    Bytes got(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    got.resize(3);
    ASSERT_TRUE(net::readFull(*pair.a, std::span(got.data() + *n, 3 - *n)).has_value());
    EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
}

// A read with nothing to read, or a write to a peer that reads nothing, ends with the timeout
// error once its deadline passes: one set before the call, or set while the call waits.
TEST_P(StreamContract, ADeadlineEndsTheCallWaitingForItWithTimeout) {
    enum class When { passedBefore, passesWhileWaiting, setWhileWaiting };
    struct Case {
        const char* name;
        Call call;
        When when;
    };
    const Case cases[] = {
        {"read, deadline passed before the call", Call::read, When::passedBefore},
        {"read, deadline passes while it waits", Call::read, When::passesWhileWaiting},
        {"read, deadline set from another thread while it waits", Call::read, When::setWhileWaiting},
        {"write, deadline passed before the call", Call::write, When::passedBefore},
        {"write, deadline passes while it waits", Call::write, When::passesWhileWaiting},
        {"write, deadline set from another thread while it waits", Call::write, When::setWhileWaiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = GetParam().make();
        ASSERT_TRUE(made.has_value()) << made.error().message();
        StreamPair& p = *made;
        auto setDeadline = [&](net::Deadline d) {
            if (c.call == Call::read) p.a->setReadDeadline(d);
            else p.a->setWriteDeadline(d);
        };
        if (c.when == When::passedBefore) setDeadline(Clock::now() - 1s);
        if (c.when == When::passesWhileWaiting) setDeadline(within(50ms));
        Error e = c.when == When::setWhileWaiting ? runCall(p, c.call, [&] { setDeadline(Clock::now()); })
                                                  : runCall(p, c.call);
        EXPECT_EQ(e, net::timeoutError()) << e.message();
        // The peer first: a stream that says goodbye on close (a WebSocket) then does not wait
        // for room that a full link will never give.
        p.b->close();
        p.a->close();
    }
}

// close() from another thread wakes a call blocked on this end, which fails with the closed
// error; so does every later call, and closing again changes nothing.
TEST_P(StreamContract, CloseFromAnotherThreadWakesABlockedCall) {
    for (Call call : {Call::read, Call::write}) {
        SCOPED_TRACE(nameOf(call));
        auto made = GetParam().make();
        ASSERT_TRUE(made.has_value()) << made.error().message();
        StreamPair& p = *made;
        // Safety net only: a missed wake-up ends as a timeout and fails below.
        p.a->setReadDeadline(within(kBound));
        p.a->setWriteDeadline(within(kBound));
        Error e = runCall(p, call, [&] { p.a->close(); });
        EXPECT_EQ(e, Error::closed()) << e.message();
        p.a->close();
        std::uint8_t b[1];
        EXPECT_EQ(outcome(p.a->read(b)), Error::closed());
        auto st = p.a->write(asBytes("x"));
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error(), Error::closed());
        p.b->close();
    }
}

// Bytes that arrived but were not read yet are no reason to answer a read after close().
TEST_P(StreamContract, ALocallyClosedEndRefusesReadsAndWritesEvenWithBytesWaiting) {
    pair.a->setReadDeadline(within(kBound));
    Bytes sent(1000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = patternAt(i, 3);
    ASSERT_TRUE(pair.b->write(sent).has_value());
    std::uint8_t first[1];
    ASSERT_TRUE(net::readFull(*pair.a, first).has_value());
    pair.a->close();
    pair.a->close();  // harmless
    std::uint8_t b[64];
    EXPECT_EQ(outcome(pair.a->read(b)), Error::closed());
    auto st = pair.a->write(asBytes("x"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), Error::closed());
}

// The peer's close() ends the stream with EOF, after every byte written before it arrived.
TEST_P(StreamContract, ThePeersCloseGivesEofAfterTheBytesWrittenBeforeIt) {
    constexpr std::size_t kSent = 300000;
    struct Case {
        const char* name;
        net::Stream* (*closer)(StreamPair&);
        net::Stream* (*reader)(StreamPair&);
    };
    const Case cases[] = {
        {"b writes and closes", [](StreamPair& p) { return p.b.get(); }, [](StreamPair& p) { return p.a.get(); }},
        {"a writes and closes", [](StreamPair& p) { return p.a.get(); }, [](StreamPair& p) { return p.b.get(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = GetParam().make();
        ASSERT_TRUE(made.has_value()) << made.error().message();
        StreamPair& p = *made;
        net::Stream& closer = *c.closer(p);
        net::Stream& reader = *c.reader(p);
        closer.setWriteDeadline(within(kBound));
        reader.setReadDeadline(within(kBound));
        Bytes sent(kSent);
        for (std::size_t i = 0; i < kSent; ++i) sent[i] = patternAt(i, 4);
        Status wrote = ok();
        std::thread writer([&] {
            wrote = closer.write(sent);
            closer.close();
        });
        Bytes got(kSent);
        Status read = net::readFull(reader, got);
        std::uint8_t b[16];
        Error end = read ? outcome(reader.read(b)) : Error();
        writer.join();
        EXPECT_TRUE(wrote.has_value()) << wrote.error().message();
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_TRUE(got == sent) << "the bytes before the close";
        EXPECT_EQ(end, net::eofError()) << end.message();
        p.a->close();
        p.b->close();
    }
}

TEST_P(StreamContract, RemoteAddressIsHostAndPortOrEmpty) {
    for (auto* s : {pair.a.get(), pair.b.get()}) {
        const std::string address = s->remoteAddress();
        SCOPED_TRACE(address);
        if (address.empty()) continue;
        auto hp = net::parseHostPort(address);
        ASSERT_TRUE(hp.has_value()) << hp.error().message();
        EXPECT_FALSE(hp->host.empty());
        EXPECT_GT(hp->port, 0);
    }
}

}  // namespace brindle::testing
