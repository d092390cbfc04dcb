// Which tiles of the controller's picture may still show something lossy, and when they are due.
#include "core/host/exactness.h"

#include <gtest/gtest.h>

namespace brindle::host {
namespace {

using namespace std::chrono_literals;

TEST(Exactness, LossyTilesFallDueWhenStillAndExactOnesNever) {
    const auto t0 = Clock::now();
    ExactnessMap map;
    map.reset(300, 200, true, t0);  // 3 × 2 tiles, the last column and row narrower
    EXPECT_FALSE(map.exact());
    EXPECT_TRUE(map.due(t0 + 100ms, 200ms, 99, 0, 0).empty());
    EXPECT_EQ(map.nextDue(200ms), t0 + 200ms);
    auto all = map.due(t0 + 200ms, 200ms, 99, 0, 0);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.front(), makeRect(0, 0, 128, 128));  // nearest the focus first
    EXPECT_EQ(all.back(), makeRect(256, 128, 300, 200));
    EXPECT_EQ(map.due(t0 + 200ms, 200ms, 2, 299, 199).front(), makeRect(256, 128, 300, 200));

    // Sent exactly over a whole tile: exact. Over part of one: it keeps its lossy rest, and
    // counts as sent again. Lossy again anywhere: the tile waits anew.
    map.sentExact(makeRect(0, 0, 128, 128), t0 + 300ms);
    map.sentExact(makeRect(130, 10, 140, 20), t0 + 300ms);
    map.sentLossy(makeRect(260, 130, 261, 131), t0 + 300ms);
    auto due = map.due(t0 + 400ms, 200ms, 99, 0, 0);
    EXPECT_EQ(due, (std::vector<Rect>{makeRect(0, 128, 128, 200), makeRect(128, 128, 256, 200), makeRect(256, 0, 300, 128)}));
    for (const Rect& r : map.due(t0 + 600ms, 200ms, 99, 0, 0)) map.sentExact(r, t0 + 600ms);
    EXPECT_TRUE(map.exact());
    EXPECT_FALSE(map.nextDue(200ms));
}

TEST(Exactness, AMoveCarriesWhatItsSourceShowed) {
    const auto t0 = Clock::now();
    ExactnessMap map;
    map.reset(512, 256, false, t0);
    map.sentLossy(makeRect(0, 0, 10, 10), t0);  // tile (0, 0) lossy
    // Tile (0, 0) moved whole onto tile (2, 0); an exact source onto tile (3, 1), wholly.
    const motion::Move moves[] = {{makeRect(0, 0, 128, 128), 256, 0}, {makeRect(128, 128, 256, 256), 256, 0}};
    map.sentLossy(makeRect(384, 128, 390, 130), t0);  // (3, 1) lossy before it is covered
    map.moved(moves, t0 + 10ms);
    auto due = map.due(t0 + 1s, 200ms, 99, 0, 0);
    EXPECT_EQ(due, (std::vector<Rect>{makeRect(0, 0, 128, 128), makeRect(256, 0, 384, 128)}));
    // Partly covered by an exact source, a lossy tile stays lossy.
    map.sentLossy(makeRect(0, 128, 5, 133), t0 + 2s);
    const motion::Move half[] = {{makeRect(384, 128, 448, 256), -384, 0}};
    map.moved(half, t0 + 2s);
    EXPECT_EQ(map.due(t0 + 3s, 200ms, 99, 0, 0).size(), 3u);
}

}  // namespace
}  // namespace brindle::host
