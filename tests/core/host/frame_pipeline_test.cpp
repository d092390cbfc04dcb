#include "core/host/frame_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/protocol/tile_payload.h"
#include "support/scripted_screen.h"

namespace brindle {
namespace {

using namespace brindle::host;
using namespace brindle::stream;
using namespace brindle::input;
using namespace brindle::protocol;

using namespace std::chrono_literals;

RGBAImage picture(int w, int h) {
    RGBAImage img;
    img.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + std::size_t(y) * img.stride + std::size_t(x) * 4;
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 40, p[3] = 255;
        }
    return img;
}

// Changes one pixel inside the tile at column tx, row ty.
void touchTile(RGBAImage& img, int tx, int ty) {
    std::uint8_t* p = img.pixels.data() + std::size_t(ty * 128 + 5) * img.stride + std::size_t(tx * 128 + 5) * 4;
    p[0] ^= 0xFF;
}

struct Offered {
    int kind = 0;           // 1 whole frame, 2 tile set
    std::vector<Rect> tiles;  // tile records of a tile set
    Rect rect{};
    bool full = false;
};

class RecordingSink : public FrameSink {
public:
    std::vector<Offered> parts;
    Clock::duration write = 1ms;
    std::size_t pending = 0;
    bool dropWholeFrame = false;
    std::vector<Rect> dropRects;
    int drains = 0;

    std::size_t pendingCount() override { return pending; }
    std::pair<bool, bool> waitDrainOrKick(OneShot&, OneSlot& kick, Clock::duration) override {
        ++drains;
        return {kick.take(), true};
    }
    DroppedRegions takePending() override {
        pending = 0;
        return {dropRects, dropWholeFrame};
    }
    Status offerCapture(std::shared_ptr<const Bytes> payload, Rect rect, bool full) override {
        Offered o;
        o.kind = (*payload)[0];
        o.rect = rect;
        o.full = full;
        if (o.kind == 2) {
            auto parsed = parseBinaryTiles(*payload);
            EXPECT_TRUE(parsed.has_value());
            if (parsed)
                for (const auto& t : parsed->tiles) o.tiles.push_back(Rect{t.x, t.y, t.x + t.w, t.y + t.h});
        }
        parts.push_back(std::move(o));
        return ok();
    }
    std::optional<Error> err() override { return std::nullopt; }
    Clock::duration lastWrite() override { return write; }
};

struct PipelineTest : ::testing::Test {
    RecordingSink sink;
    PointerState pointer;
    PipelineState state;
    RGBAImage img = picture(1920, 1080);
    Clock::time_point t0 = Clock::now();

    std::int64_t send(const RGBAImage& image, Clock::time_point now, const std::vector<Rect>& extra = {}) {
        auto r = streamHostFrameResend(sink, image, state, extra, pointer, now);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r.value_or(-1);
    }
};

TEST_F(PipelineTest, FirstFrameIsWholeThenOnlyChangesOrPeriodicRefreshes) {
    EXPECT_GT(send(img, t0), 0);
    ASSERT_EQ(sink.parts.size(), 1u);
    EXPECT_EQ(sink.parts[0].kind, 1);
    EXPECT_EQ(sink.parts[0].rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(sink.parts[0].full);

    // Nothing changed and the link is slow: nothing goes out, even after 2 s.
    sink.write = 50ms;
    EXPECT_EQ(send(img, t0 + 100ms), 0);
    EXPECT_EQ(send(img, t0 + 3s), 0);
    EXPECT_EQ(sink.parts.size(), 1u);
    // A fast link would get a whole frame again every 2 s, but the controller already holds
    // this exact picture at this quality: nothing goes out. (30 ms writes leave the quality
    // where it is.)
    sink.write = 30ms;
    EXPECT_EQ(send(img, t0 + 2s), 0);
    EXPECT_EQ(send(img, t0 + 10s), 0);
    EXPECT_EQ(sink.parts.size(), 1u);

    // Changes still go out, the first one in the refresh that is due.
    RGBAImage changed = img;
    changed.pixels[(500 * 1920 + 500) * 4] ^= 0xFF;
    EXPECT_GT(send(changed, t0 + 10s), 0);
    EXPECT_EQ(sink.parts.back().kind, 1);
    RGBAImage again = changed;
    again.pixels[(100 * 1920 + 100) * 4] ^= 0xFF;
    EXPECT_GT(send(again, t0 + 10s + 10ms), 0);
    EXPECT_EQ(sink.parts.back().kind, 2);
    // Tiles went out since that whole frame: the next refresh is sent, once.
    EXPECT_GT(send(again, t0 + 12s), 0);
    EXPECT_EQ(sink.parts.back().kind, 1);
    EXPECT_EQ(send(again, t0 + 15s), 0);

    // A higher quality than the last whole frame's makes the refresh worth its bytes.
    state.adapt.quality += 3;
    EXPECT_GT(send(again, t0 + 17s), 0);
    EXPECT_EQ(sink.parts.back().kind, 1);
    EXPECT_EQ(send(again, t0 + 20s), 0);
}

TEST_F(PipelineTest, TilesGoNearestThePointerFirstInGrowingBatches) {
    send(img, t0);
    sink.parts.clear();
    // Twenty tiles: columns 0..9 of rows 0 and 2.
    RGBAImage next = img;
    for (int tx = 0; tx < 10; ++tx) {
        touchTile(next, tx, 0);
        touchTile(next, tx, 2);
    }
    pointer.notePointer(5000, 5000);  // (960, 540): the middle of the screen
    send(next, t0 + 10ms);
    ASSERT_EQ(sink.parts.size(), 5u);
    std::vector<std::size_t> sizes;
    for (const auto& p : sink.parts) {
        EXPECT_EQ(p.kind, 2);
        EXPECT_FALSE(p.full);
        EXPECT_EQ(p.rect, boundsOf(p.tiles));
        sizes.push_back(p.tiles.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 4, 8, 5}));
    // Nearest to (960, 540): the tile at column 7 of row 2, centre (960, 320).
    EXPECT_EQ(sink.parts[0].tiles[0], (Rect{896, 256, 1024, 384}));

    // With the pointer never moved, the top-left tiles go first; equal distances keep row order.
    PointerState fresh;
    std::vector<Rect> rects = {{128, 0, 256, 128}, {0, 128, 128, 256}, {0, 0, 128, 128}};
    auto [fx, fy] = fresh.focusPixel(1920, 1080);
    sortRectsByFocus(rects, fx, fy);
    EXPECT_EQ(rects, (std::vector<Rect>{{0, 0, 128, 128}, {128, 0, 256, 128}, {0, 128, 128, 256}}));
}

TEST_F(PipelineTest, LargeChangesSwitchToTwelveStrips) {
    // 256 rectangles under 40 % of the frame still go as tiles; 257 as strips.
    auto tileCount = [&](int n) {
        PipelineState s;
        RecordingSink k;
        (void)streamHostFrameResend(k, img, s, {}, pointer, t0);
        k.parts.clear();
        std::vector<Rect> extra;
        for (int i = 0; i < n; ++i) extra.push_back(Rect{(i % 64) * 30, (i / 64) * 30, (i % 64) * 30 + 10, (i / 64) * 30 + 10});
        (void)streamHostFrameResend(k, img, s, extra, pointer, t0 + 10ms);
        return k.parts;
    };
    auto as256 = tileCount(256);
    EXPECT_EQ(as256.size(), 4u + 16);  // 1, 2, 4 and 8 tiles, then 241 in sixteens
    for (const auto& p : as256) EXPECT_EQ(p.kind, 2);
    auto as257 = tileCount(257);
    ASSERT_EQ(as257.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(as257[i].rect, (Rect{0, int(i) * 90, 1920, int(i + 1) * 90}));
        EXPECT_TRUE(as257[i].full);
        ASSERT_EQ(as257[i].tiles.size(), 1u);
        EXPECT_EQ(as257[i].tiles[0], as257[i].rect);
    }

    // Exactly 40 % of a 1280 × 128 picture: four of its ten tiles.
    RGBAImage small = picture(1280, 128);
    PipelineState s;
    RecordingSink k;
    (void)streamHostFrameResend(k, small, s, {}, pointer, t0);
    RGBAImage changed = small;
    for (int tx : {0, 2, 4, 6}) touchTile(changed, tx, 0);
    (void)streamHostFrameResend(k, changed, s, {}, pointer, t0 + 10ms);
    EXPECT_EQ(k.parts.size(), 1u + 12);  // whole frame, then strips (only 128 rows: 12 strips)
    EXPECT_TRUE(k.parts.back().full);
}

TEST_F(PipelineTest, ExtraRectanglesAreResentWithNewTilesWithoutRepeats) {
    send(img, t0);
    sink.parts.clear();
    RGBAImage next = img;
    touchTile(next, 3, 3);
    std::vector<Rect> extra = {{384, 384, 512, 512}, {0, 0, 100, 50}, {1900, 1000, 2000, 1200}, {5, 5, 5, 50}};
    send(next, t0 + 10ms, extra);
    std::vector<Rect> all;
    for (const auto& p : sink.parts) all.insert(all.end(), p.tiles.begin(), p.tiles.end());
    std::sort(all.begin(), all.end(), [](const Rect& a, const Rect& b) {
        return std::tie(a.top, a.left) < std::tie(b.top, b.left);
    });
    // The dirty tile once, the extra ones clipped to the screen, the empty one gone.
    EXPECT_EQ(all, (std::vector<Rect>{{0, 0, 100, 50}, {384, 384, 512, 512}, {1900, 1000, 1920, 1080}}));
}

TEST(StreamAdapt, FollowsTheWriteDuration) {
    StreamAdapt a;
    a.note(90'000'000, 0);
    EXPECT_EQ(a.quality, 75);
    a.note(90'000'000, 0);
    a.note(90'000'000, 0);
    a.note(90'000'000, 0);
    EXPECT_EQ(std::tie(a.quality, a.widthLimit, a.heightLimit), std::make_tuple(64, 1280, 720));
    a.note(90'000'000, 0);  // 54
    a.note(90'000'000, 0);  // 44 → 64 at 1024 × 576
    EXPECT_EQ(std::tie(a.quality, a.widthLimit, a.heightLimit), std::make_tuple(64, 1024, 576));
    a.note(90'000'000, 0);
    a.note(90'000'000, 0);  // the smallest size: quality 52, size kept
    EXPECT_EQ(std::tie(a.quality, a.widthLimit, a.heightLimit), std::make_tuple(52, 1024, 576));

    StreamAdapt b{55};
    b.note(60'000'000, 0);
    EXPECT_EQ(b.quality, 52);
    StreamAdapt c{91, 1280, 720};
    c.note(10'000'000, 10'000);
    EXPECT_EQ(c.quality, 94);
    c.note(10'000'000, 10'000);
    EXPECT_EQ(std::tie(c.quality, c.widthLimit, c.heightLimit), std::make_tuple(94, 1920, 1080));
    StreamAdapt d;
    d.note(0, 0);
    d.note(10'000'000, 60'000);  // fast, but a large frame
    d.note(30'000'000, 0);
    EXPECT_EQ(d.quality, 85);
}

TEST(StreamGeometry, StripsClipsAndBounds) {
    EXPECT_EQ(stripRects(1920, 1080, 12).size(), 12u);
    auto five = stripRects(100, 5, 12);
    ASSERT_EQ(five.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i], (Rect{0, i, 100, i + 1}));
    EXPECT_EQ(stripRects(100, 10, 0).size(), 1u);
    EXPECT_EQ(boundsOf({}), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(boundsOf({{0, 0, 0, 5}, {10, 10, 20, 20}, {5, 30, 6, 31}}), (Rect{5, 10, 20, 31}));
    EXPECT_EQ(clipRects({{-5, -5, 5, 5}, {30, 30, 40, 40}}, Rect{0, 0, 20, 20}), (std::vector<Rect>{{0, 0, 5, 5}}));
    EXPECT_EQ(unionRects({{0, 0, 1, 1}, {0, 0, 1, 1}}, {{2, 2, 2, 9}, {0, 0, 1, 1}, {1, 1, 2, 2}}),
              (std::vector<Rect>{{0, 0, 1, 1}, {1, 1, 2, 2}}));
    std::vector<std::size_t> batches;
    for (std::size_t i = 0; i < 7; ++i) batches.push_back(tileBatchSize(i));
    EXPECT_EQ(batches, (std::vector<std::size_t>{1, 2, 4, 8, 16, 16, 16}));
}

TEST(StreamParts, RefusesMissingImageOrEmitter) {
    PointerState shared;
    RGBAImage empty;
    EXPECT_EQ(forEachStreamPart(&empty, std::nullopt, 85, true, {}, shared, [](auto, auto&, bool) { return ok(); })
                  .error()
                  .message(),
              "empty screen capture");
    RGBAImage img = picture(10, 10);
    EXPECT_EQ(forEachStreamPart(&img, std::nullopt, 85, true, {}, shared, nullptr).error().message(),
              "missing stream emitter");
}

// The whole loop against a scripted 640 × 480 screen.
struct LoopRig {
    RecordingSink sink;
    CaptureCoordinator coordinator;
    PointerState pointer;
    OneShot done;
    testing::ScriptedScreen screen{picture(640, 480)};

    Status run() { return runHostFrameLoop(sink, done, screen.captureFn(), coordinator, pointer); }
};

// The whole loop: a kick drops queued parts. A dropped whole frame is sent whole again when it
// was the first of its size (the controller would refuse anything else), and as 12 strips over
// the picture the controller already holds otherwise.
TEST(FrameLoop, ADroppedWholeFrameComesBackWholeOnlyWhenTheControllerHasNoPictureYet) {
    struct Case {
        const char* what;
        int dropAtCapture;
        bool wholeAgain;
    };
    for (const Case c : {Case{"the session's first whole frame", 1, true}, Case{"a later whole frame", 3, false}}) {
        LoopRig rig;
        auto& [sink, coordinator, pointer, done, screen] = rig;
        screen.onCapture([&](int n, RGBAImage& pic) {
            if (n == c.dropAtCapture) {
                // Input arrives while a whole frame still waits in the queue.
                sink.pending = 1;
                sink.dropWholeFrame = true;
                sink.dropRects = {Rect{0, 0, 640, 480}};
                coordinator.kickCapture();
                touchTile(pic, 1, 1);
            }
            if (n == c.dropAtCapture + 2) done.set();
        });
        auto result = rig.run();
        EXPECT_TRUE(result.error().isClosed()) << c.what;
        ASSERT_GE(sink.parts.size(), 2u) << c.what;
        EXPECT_EQ(sink.parts[0].kind, 1) << c.what;
        std::size_t wholes = 0, strips = 0;
        for (std::size_t i = 1; i < sink.parts.size(); ++i) {
            if (sink.parts[i].kind == 1) ++wholes;
            if (sink.parts[i].kind == 2 && sink.parts[i].full) ++strips;
        }
        EXPECT_EQ(wholes, c.wholeAgain ? 1u : 0u) << c.what;
        EXPECT_EQ(strips, c.wholeAgain ? 0u : 12u) << c.what;
    }
}

// Parts dropped by a kick go out again from the next capture without waiting for the screen
// to change: the controller lacks those regions.
TEST(FrameLoop, DroppedTilesGoOutAgainAtOnce) {
    LoopRig rig;
    auto& [sink, coordinator, pointer, done, screen] = rig;
    screen.onCapture([&](int n, RGBAImage& pic) {
        if (n == 2) {
            touchTile(pic, 2, 1);
            sink.pending = 1;
            sink.dropRects = {Rect{256, 128, 384, 256}};
            coordinator.kickCapture();
        }
        if (n == 3) done.set();
    });
    auto result = rig.run();
    EXPECT_TRUE(result.error().isClosed());
    EXPECT_EQ(screen.captures(), 3);
    ASSERT_EQ(sink.parts.size(), 3u);
    EXPECT_EQ(sink.parts[2].tiles, (std::vector<Rect>{{256, 128, 384, 256}}));
}

// A capture that fails for the moment costs one frame, and regions dropped before it are
// still sent; one that fails for good ends the loop with its error.
TEST(FrameLoop, TemporaryFailuresSkipAFramePermanentOnesEndTheLoop) {
    LoopRig rig;
    auto& [sink, coordinator, pointer, done, screen] = rig;
    screen.onCapture([&](int n, RGBAImage&) {
        if (n == 2) {
            // A part is queued when input arrives: the next frame drops it...
            sink.pending = 1;
            sink.dropRects = {Rect{0, 0, 128, 128}};
            coordinator.kickCapture();
        }
        // ...and cannot be captured.
        if (n == 3) screen.failNext(stream::CaptureResult::temporary(Error("the screen is changing size")));
        if (n == 5) screen.failNext(stream::CaptureResult::permanent(Error("the display is gone")));
    });
    auto result = rig.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "the display is gone");
    EXPECT_EQ(screen.captures(), 5);
    // The whole first frame, then capture 4 sends what the dropped part covered.
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_EQ(sink.parts[1].tiles, (std::vector<Rect>{{0, 0, 128, 128}}));
}

}  // namespace
}  // namespace brindle
