#include <gtest/gtest.h>

#include "app/state/remote_cursor.h"

namespace brindle::app {
namespace {

TEST(RemoteCursor, ScalesWithThePictureKeepingTheHotSpotInside) {
    stream::CursorImage beam;
    beam.width = 9;
    beam.height = 18;
    beam.hotX = 4;
    beam.hotY = 17;
    const struct {
        double scale;
        ScaledCursor want;
    } cases[] = {
        {1.0, {9, 18, 4, 17}},
        {0.5, {5, 9, 2, 8}},     // 4.5 rounds up, the hot spot down and inside
        {2.0, {18, 36, 8, 34}},
        {0.01, {1, 1, 0, 0}},    // never smaller than a pixel
        {0.0, {9, 18, 4, 17}},   // no picture size yet: as it is
        {1000.0, {256, 512, 113, 483}},  // a tiny picture in a big view: bounded
    };
    for (const auto& c : cases) EXPECT_EQ(scaleCursor(beam, c.scale), c.want) << c.scale;
}

TEST(RemoteCursor, CountsTheHostsMovesAndKeepsTheLastPlace) {
    auto shape = std::make_shared<stream::CursorImage>();
    RemoteCursor cursor;
    applyCursorChange(cursor, {3, shape, std::nullopt});
    EXPECT_EQ(cursor.shapeID, 3);
    EXPECT_EQ(cursor.hostMoves, 0u);
    EXPECT_FALSE(cursor.hostPosition);
    applyCursorChange(cursor, {3, shape, std::pair<std::int64_t, std::int64_t>{10, 20}});
    applyCursorChange(cursor, {4, shape, std::nullopt});  // a new shape keeps the place
    EXPECT_EQ(cursor.shapeID, 4);
    EXPECT_EQ(cursor.hostMoves, 1u);
    EXPECT_EQ(cursor.hostPosition, (std::pair<std::int64_t, std::int64_t>{10, 20}));
}

}  // namespace
}  // namespace brindle::app
