#include "core/base/signal.h"
#include "core/base/stop_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace brindle {
namespace {

using namespace std::chrono_literals;

TEST(Signals, OneSlotIsConsumedByOneWaitAndRaisingTwiceChangesNothing) {
    OneSlot slot;
    slot.raise();
    slot.raise();
    EXPECT_EQ(waitAny({&slot}, Clock::now()), 0);
    EXPECT_EQ(waitAny({&slot}, Clock::now() + 10ms), -1);
}

TEST(Signals, OneShotIsSeenByEveryWaiterForEver) {
    OneShot shot;
    EXPECT_TRUE(shot.set());
    EXPECT_FALSE(shot.set());
    EXPECT_TRUE(shot.waitUntil(Clock::now()));
    EXPECT_EQ(waitAny({&shot}), 0);
    EXPECT_TRUE(shot.isSet());
}

TEST(Signals, WaitAnyWakesOnWhicheverSignalComesFromAnotherThread) {
    OneSlot kick;
    OneShot closed;
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        closed.set();
    });
    EXPECT_EQ(waitAny({&kick, &closed}), 1);
    t.join();
    std::thread k([&] { kick.raise(); });
    OneSlot other;
    EXPECT_EQ(waitAny({&other, &kick}), 1);
    k.join();
}

TEST(Signals, EarliestReadySignalWinsAndDeadlineReturnsMinusOne) {
    OneSlot a, b;
    a.raise();
    b.raise();
    EXPECT_EQ(waitAny({&b, &a}, Clock::now()), 0);
    EXPECT_TRUE(a.pending());
    OneSlot none;
    EXPECT_EQ(waitAny({&none}, Clock::now() + 5ms), -1);
}

TEST(Signals, ManyRaisersAndOneConsumerLoseNoWakeUp) {
    OneSlot slot;
    OneShot done;
    std::atomic<int> raised{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) slot.raise();
            if (++raised == 4) done.set();
        });
    // Each raise after the last take must be seen: keep taking until everyone is done and
    // nothing is left pending.
    for (;;) {
        int w = waitAny({&slot, &done});
        if (w == 1 && !slot.take()) break;
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(slot.pending());
}

TEST(Signals, StopSignalFollowsTheStopToken) {
    std::stop_source source;
    StopSignal stop(source.get_token());
    EXPECT_FALSE(stop.signal().isSet());
    std::thread t([&] { source.request_stop(); });
    EXPECT_EQ(waitAny({&stop.signal()}), 0);
    t.join();
}

}  // namespace
}  // namespace brindle
