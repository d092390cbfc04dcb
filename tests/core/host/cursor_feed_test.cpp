// The host's cursor feed against the controller's cache: whatever order shapes come in, a
// shape named by id is one the controller still holds, and it is the same picture.
#include <gtest/gtest.h>

#include <random>

#include "core/host/cursor_feed.h"
#include "core/viewer/cursor_cache.h"
#include "support/scripted_cursor.h"

namespace brindle {
namespace {

using namespace brindle::host;
using protocol::MessageType;
using testing::solidCursor;

// Plays one feed message into the cache; returns the shape the controller shows then.
std::shared_ptr<const stream::CursorImage> deliver(viewer::CursorCache& cache, const protocol::WireMessage& m) {
    if (m.Type == MessageType::cursorShape) {
        auto shape = protocol::parseCursorShape(m.Frame);
        EXPECT_TRUE(shape) << shape.error().message();
        return shape ? cache.define(*shape) : nullptr;
    }
    EXPECT_EQ(m.Type, MessageType::cursor);
    return cache.use(m.CursorID);
}

TEST(CursorFeed, TheControllerAlwaysHoldsWhatTheHostNames) {
    std::vector<std::shared_ptr<const stream::CursorImage>> shapes;
    for (int i = 0; i < 48; ++i) shapes.push_back(solidCursor(2 + i % 5, 3, 1, 1, 0xFF000000u | std::uint32_t(i)));
    CursorFeed feed;
    viewer::CursorCache cache;
    std::mt19937 random(7);
    int payloads = 0, named = 0;
    std::size_t last = shapes.size();
    for (int step = 0; step < 2000; ++step) {
        // Mostly a few favourites, sometimes any of more shapes than the cache holds.
        std::size_t pick = random() % 4 == 0 ? random() % shapes.size() : random() % 3;
        auto m = feed.shape(shapes[pick]);
        if (pick == last) {
            EXPECT_FALSE(m) << "the shape shown already went again";
            continue;
        }
        ASSERT_TRUE(m);
        last = pick;
        (m->Type == MessageType::cursorShape ? payloads : named)++;
        auto shown = deliver(cache, *m);
        ASSERT_TRUE(shown) << "step " << step << ": id " << m->CursorID << " is not held";
        EXPECT_EQ(*shown, *shapes[pick]);
        EXPECT_LE(cache.size(), protocol::kCursorCacheSize);
    }
    // The favourites come from the cache nearly always.
    EXPECT_GT(named, payloads);
}

TEST(CursorFeed, IdsRunToTheLastAndStartAgainAtOne) {
    CursorFeed feed;
    int id = 0;
    for (int i = 0; i < protocol::kMaxCursorID + 2; ++i) {
        auto m = feed.shape(solidCursor(1, 1, 0, 0, 0xFF000000u | std::uint32_t(i)));
        ASSERT_TRUE(m && m->Type == MessageType::cursorShape);
        auto parsed = protocol::parseCursorShape(m->Frame);
        ASSERT_TRUE(parsed) << parsed.error().message();
        id = parsed->id;
        if (i == protocol::kMaxCursorID - 1) {
            EXPECT_EQ(id, protocol::kMaxCursorID);
        }
    }
    EXPECT_EQ(id, 2);
}

TEST(CursorFeed, PositionsAreTheHostsMovesInThePicturesPixels) {
    using P = std::optional<Point>;
    const Point screen{3840, 2160};
    CursorFeed feed;
    auto pos = [&](Point at, P injected = std::nullopt, Point pic = {1920, 1080}) -> P {
        auto m = feed.position(at, screen, pic, injected);
        if (!m) return std::nullopt;
        EXPECT_EQ(m->Type, MessageType::cursor);
        EXPECT_EQ(m->CursorID, 0);
        return Point{(*m->CursorPos)[0], (*m->CursorPos)[1]};
    };
    // Without a picture yet nothing is told, and the position is told once there is one.
    EXPECT_EQ(pos({100, 100}, std::nullopt, {0, 0}), P{});
    EXPECT_EQ(pos({100, 100}), (P{{50, 50}}));
    EXPECT_EQ(pos({100, 100}), P{});  // not moved
    EXPECT_EQ(pos({3839, 2159}), (P{{1919, 1079}}));
    // Where the controller put it (5000, 5000 is 1920, 1080 on this screen), within rounding.
    EXPECT_EQ(pos({1920, 1080}, Point{5000, 5000}), P{});
    EXPECT_EQ(pos({1921, 1079}, Point{5000, 5000}), P{});
    EXPECT_EQ(pos({1925, 1080}, Point{5000, 5000}), (P{{962, 540}}));
    EXPECT_EQ(pos({-40, 10}, Point{5000, 5000}), (P{{-20, 5}}));
}

TEST(CursorFeed, PlatformImagesAreCutToTheWiresBoundsAroundTheHotSpot) {
    stream::CursorImage big;
    big.width = 300;
    big.height = 20;
    big.hotX = 290;
    big.hotY = 25;  // below the image: moved inside
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 300; ++x) big.argb.push_back(0xFF000000u | std::uint32_t(x));
    auto cut = stream::boundedCursor(big);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 256);
    EXPECT_EQ(cut->height, 20);
    EXPECT_EQ(cut->hotX, 290 - 44);
    EXPECT_EQ(cut->hotY, 19);
    EXPECT_EQ(cut->argb[std::size_t(cut->hotX)], 0xFF000000u | 290u);
    stream::CursorImage wrong = big;
    wrong.argb.pop_back();
    EXPECT_FALSE(stream::boundedCursor(wrong));
    EXPECT_FALSE(stream::boundedCursor({}));
    // A colour above its alpha (X takes it from any client) would make the wire refuse the shape.
    stream::CursorImage bright{2, 1, 0, 0, {0x40FF8020u, 0x00FFFFFFu}};
    EXPECT_EQ(stream::boundedCursor(bright)->argb, (std::vector<std::uint32_t>{0x40404020u, 0x00000000u}));
}

}  // namespace
}  // namespace brindle
