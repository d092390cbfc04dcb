#include <gtest/gtest.h>

#include "core/transport/link_pacer.h"

namespace brindle {
namespace {

using transport::LinkPacer;
using std::chrono::milliseconds;
using std::chrono::microseconds;

constexpr std::size_t kPiece = LinkPacer::kChunk;

// Writes one piece at a time on a made-up clock: each starts when the pacer allows (or at
// `now`, whichever is later) and takes `took`.
struct Writer {
    LinkPacer pacer;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);

    void write(Clock::duration took, std::size_t bytes = kPiece) {
        const auto start = std::max(now, pacer.nextStart());
        now = start + took;
        pacer.wrote(bytes, start, now, took >= LinkPacer::kBlockedWrite);
    }
    // A path draining `rate` bytes per second with no room left: every piece waits its turn.
    void blockedFor(Clock::duration span, double rate) {
        const auto until = now + span;
        while (now < until)
            write(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kPiece / rate)));
    }
};

TEST(LinkPacer, NothingIsSpacedWhileWritesGoThrough) {
    Writer w;
    for (int i = 0; i < 1000; ++i) w.write(microseconds(50));
    EXPECT_EQ(w.pacer.pathRate(), 0);
    EXPECT_EQ(w.pacer.rate(w.now), 0);
    EXPECT_EQ(w.pacer.pieceSize(), LinkPacer::kUnspacedChunk);
    EXPECT_LE(w.pacer.nextStart(), w.now);
}

TEST(LinkPacer, BlockedWritesTeachTheRateAndLaterPiecesAreSpacedBelowIt) {
    Writer w;
    const double path = 1.25e6;  // 10 Mbit/s
    w.blockedFor(milliseconds(180), path);
    EXPECT_EQ(w.pacer.pathRate(), 0) << "not yet a whole measure";
    w.blockedFor(milliseconds(30), path);
    EXPECT_NEAR(w.pacer.pathRate(), path, 0.02 * path);
    EXPECT_EQ(w.pacer.pieceSize(), LinkPacer::kChunk);

    // Pieces that go through at once are now spaced: at half the path rate while the buffers
    // drain, then a little under it.
    auto achieved = [&](int pieces) {
        const auto start = w.now;
        for (int i = 0; i < pieces; ++i) w.write(microseconds(50));
        return pieces * kPiece / std::chrono::duration<double>(w.now - start).count();
    };
    EXPECT_NEAR(achieved(10), LinkPacer::kDrainShare * path, 0.03 * path);
    w.now += std::chrono::seconds(1);
    EXPECT_NEAR(achieved(100), LinkPacer::kCruise * path, 0.03 * path);
}

TEST(LinkPacer, ASocketThatTakesPiecesInBurstsIsMeasuredBetweenItsBlockedWrites) {
    // A socket wakes its writer once half its room is free: a few pieces go at once, then one
    // waits while the path drains what they added.
    Writer w;
    const double path = 1.25e6;
    const auto drainFour = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(4 * kPiece / path));
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 3; ++i) w.write(microseconds(40));
        w.write(drainFour - 3 * microseconds(40));
    }
    EXPECT_NEAR(w.pacer.pathRate(), path, 0.02 * path);
}

TEST(LinkPacer, PausesAndOccasionalStallsAreNotMeasuresAndAStallIsNotARate) {
    Writer w;
    for (int i = 0; i < 20; ++i) {
        w.blockedFor(milliseconds(150), 1e6);
        w.now += milliseconds(150);  // nothing to send for a while: the path may have run empty
    }
    EXPECT_EQ(w.pacer.pathRate(), 0);

    // A busy reader that stalls now and then, with writes flowing freely in between.
    for (int i = 0; i < 20; ++i) {
        w.write(milliseconds(30));
        for (int k = 0; k < 300; ++k) w.write(microseconds(500));
    }
    EXPECT_EQ(w.pacer.pathRate(), 0);

    // A reader that stops reading for a while moves next to nothing: the spacing keeps a floor.
    w.blockedFor(milliseconds(1500), 32e3);
    EXPECT_LT(w.pacer.pathRate(), LinkPacer::kFloor);
    EXPECT_EQ(w.pacer.rate(w.now), LinkPacer::kFloor);
}

TEST(LinkPacer, AQuietPathIsTriedFasterInGrowingStepsAndANewMeasureWins) {
    Writer w;
    w.blockedFor(milliseconds(250), 1e6);
    const double path = w.pacer.pathRate();
    ASSERT_GT(path, 0);

    // Held back by the spacing, never blocked: from 10 s on, one step a second, the step
    // doubling after three.
    const auto since = w.now;
    auto until = [&](Clock::duration t) {
        while (w.now - since < t) w.write(microseconds(50));
        return w.pacer.rate(w.now) / path;
    };
    EXPECT_DOUBLE_EQ(until(milliseconds(9900)), LinkPacer::kCruise);
    EXPECT_NEAR(until(milliseconds(12500)), LinkPacer::kCruise + 3 * LinkPacer::kProbeStep, 1e-9);
    EXPECT_NEAR(until(milliseconds(15500)), LinkPacer::kCruise + 9 * LinkPacer::kProbeStep, 1e-9);

    // Pieces that come late on their own (nothing to send) are not held back: no step.
    const double before = w.pacer.rate(w.now);
    for (int i = 0; i < 10; ++i) {
        w.now += milliseconds(1500);
        w.write(microseconds(50));
    }
    EXPECT_EQ(w.pacer.rate(w.now), before);

    // The path slows down and pushes back: its new measure replaces the tried rate.
    w.blockedFor(milliseconds(300), 0.5e6);
    EXPECT_NEAR(w.pacer.pathRate(), 0.5e6, 0.02 * 0.5e6);
}

// A path with a buffer in front of it: writes go through at once while the buffer has room and
// wait for it to drain otherwise, as a socket before a slow link does.
struct Path {
    double rate;
    double capacity = 256 * 1024;
    double level = 0;
    Clock::time_point at{};

    // How long a write of `bytes` starting at `start` takes.
    Clock::duration write(std::size_t bytes, Clock::time_point start) {
        level = std::max(0.0, level - rate * std::chrono::duration<double>(start - at).count());
        at = start;
        double wait = 0;
        if (level + bytes > capacity) wait = (level + bytes - capacity) / rate;
        level = std::min(capacity, level + bytes);
        if (wait > 0) {
            at = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
            level = capacity;
            return at - start;
        }
        return microseconds(40);
    }
};

TEST(LinkPacer, ASenderWithAlwaysMoreToSendKeepsTheQueueBeforeASlowPathShort) {
    Writer w;
    Path path{1.25e6};
    path.at = w.now;
    auto run = [&](Clock::duration span, double& meanLevel, double& throughput) {
        const auto from = w.now;
        double levelSum = 0;
        std::size_t sent = 0, pieces = 0;
        while (w.now - from < span) {
            const auto start = std::max(w.now, w.pacer.nextStart());
            w.now = start + path.write(kPiece, start);
            w.pacer.wrote(kPiece, start, w.now, w.now - start >= LinkPacer::kBlockedWrite);
            levelSum += path.level;
            sent += kPiece;
            ++pieces;
        }
        meanLevel = levelSum / pieces;
        throughput = sent / std::chrono::duration<double>(w.now - from).count();
    };
    double level = 0, throughput = 0;
    run(std::chrono::seconds(5), level, throughput);  // learning
    run(std::chrono::seconds(30), level, throughput);
    EXPECT_LT(level, 64 * 1024) << "queued in front of the path, on average";
    EXPECT_GT(throughput, 0.75 * path.rate);

    // The path slows down: the spacing follows it down.
    path.rate = 0.4e6;
    run(std::chrono::seconds(5), level, throughput);
    run(std::chrono::seconds(30), level, throughput);
    EXPECT_LT(level, 64 * 1024);
    EXPECT_GT(throughput, 0.75 * path.rate);
    EXPECT_LT(w.pacer.pathRate(), 1.2 * path.rate);
}

}  // namespace
}  // namespace brindle
