#include "support/screen_source_contract.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/signal.h"

namespace brindle::testing {
namespace {

using namespace std::chrono_literals;
using stream::RGBAImage;
using Size = std::pair<std::int64_t, std::int64_t>;

// Bounds every wait, so that a missed call fails the test instead of hanging it; never a measure.
constexpr auto kBound = 30s;

std::string text(Size s) { return std::to_string(s.first) + "x" + std::to_string(s.second); }

// Success with a frame of exactly `size` whose memory holds that many pixels.
::testing::AssertionResult capturedAt(const stream::CaptureResult& r, const RGBAImage& f, Size size) {
    if (!r.ok()) return ::testing::AssertionFailure() << "the capture failed: " << r.error().message();
    if (Size{f.width, f.height} != size)
        return ::testing::AssertionFailure() << "captured " << text({f.width, f.height}) << " instead of " << text(size);
    if (f.stride < f.width * 4 || f.pixels.size() < std::size_t(f.stride) * std::size_t(f.height))
        return ::testing::AssertionFailure() << "the frame's memory is smaller than its size";
    return ::testing::AssertionSuccess();
}

const std::uint8_t* pixel(const RGBAImage& f, int x, int y) {
    return f.pixels.data() + std::size_t(y) * f.stride + std::size_t(x) * 4;
}

// Whether two frames of one size show the same picture (padding at row ends aside).
bool samePicture(const RGBAImage& a, const RGBAImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(pixel(a, 0, y), pixel(b, 0, y), std::size_t(a.width) * 4) != 0) return false;
    return true;
}

// A pixel where two frames of one size differ outside every rectangle of `allowed`.
std::optional<std::pair<int, int>> differenceOutside(const RGBAImage& a, const RGBAImage& b,
                                                     const std::vector<Rect>& allowed) {
    for (int y = 0; y < a.height; ++y) {
        if (std::memcmp(pixel(a, 0, y), pixel(b, 0, y), std::size_t(a.width) * 4) == 0) continue;
        for (int x = 0; x < a.width; ++x) {
            if (std::memcmp(pixel(a, x, y), pixel(b, x, y), 4) == 0) continue;
            if (std::none_of(allowed.begin(), allowed.end(), [&](const Rect& r) { return contains(r, x, y); }))
                return std::pair{x, y};
        }
    }
    return std::nullopt;
}

// The pixels of a w × h capture of a sw × sh screen that a change inside `area` can reach: those
// whose share of the screen overlaps it, and one more on each side for rounding.
Rect scaledArea(const Rect& area, Size screen, Size out) {
    auto down = [](std::int64_t v, std::int64_t num, std::int64_t den) { return v * num / den; };
    auto up = [](std::int64_t v, std::int64_t num, std::int64_t den) { return (v * num + den - 1) / den; };
    return Rect{static_cast<std::int32_t>(down(area.left, out.first, screen.first) - 1),
                static_cast<std::int32_t>(down(area.top, out.second, screen.second) - 1),
                static_cast<std::int32_t>(up(area.right, out.first, screen.first) + 1),
                static_cast<std::int32_t>(up(area.bottom, out.second, screen.second) + 1)};
}

// Calls to a change listener, waited for on an event.
struct Calls {
    OneSlot called;
    std::atomic<int> count{0};
};

}  // namespace

std::string screenSourceName(const ::testing::TestParamInfo<ScreenSourceFactory>& info) { return info.param.name; }

void ScreenSourceContract::SetUp() {
    auto made = GetParam().make();
    if (!made && made.error().code() == ErrorCode::notFound) GTEST_SKIP() << made.error().message();
    ASSERT_TRUE(made.has_value()) << made.error().message();
    harness = std::move(*made);
}

void ScreenSourceContract::TearDown() {
    if (harness) harness->source().setChangeListener({});
}

TEST_P(ScreenSourceContract, ScreenSizeIsPositive) {
    auto [w, h] = source().screenSize();
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
}

// Every capture comes at fitSize(screen, limits): the whole screen without limits or with limits
// it fits in, shrunk to fit smaller ones, never grown. A frame that held another size is resized
// and then holds the same picture as a fresh one.
TEST_P(ScreenSourceContract, CapturesComeAtTheFitSizeOfScreenAndLimits) {
    const Size screen = source().screenSize();
    const auto [sw, sh] = screen;
    const Size limits[] = {
        {0, 0}, {-1, -1}, {sw, sh}, {sw + 100, sh + 100}, {2 * sw, sh}, {sw / 2, sh / 2}, {sw * 2 / 3, sh},
        {sw, sh / 3}, {sw - 1, sh - 1}, {sw / 5, 0}, {1, 1}, {sw / 2, sh / 2},
    };
    RGBAImage reused;
    for (const Size& limit : limits) {
        SCOPED_TRACE("limits " + text(limit));
        const Size want = stream::fitSize(sw, sh, limit.first, limit.second);
        ASSERT_LE(want.first, sw);
        ASSERT_LE(want.second, sh);
        RGBAImage fresh;
        ASSERT_TRUE(capturedAt(source().capture(fresh, limit.first, limit.second, false), fresh, want));
        ASSERT_TRUE(capturedAt(source().capture(reused, limit.first, limit.second, false), reused, want));
        EXPECT_TRUE(samePicture(fresh, reused)) << "a frame that held another size";
    }
}

// The same size again reuses the frame's memory, and on a still screen gives the same picture;
// where the source says what changed, it says nothing did.
TEST_P(ScreenSourceContract, ASecondCaptureReusesTheFrameAndShowsTheSameStillScreen) {
    const auto [sw, sh] = source().screenSize();
    for (Size limit : {Size{0, 0}, Size{sw / 2, sh / 2}}) {
        SCOPED_TRACE("limits " + text(limit));
        const Size want = stream::fitSize(sw, sh, limit.first, limit.second);
        RGBAImage frame;
        ASSERT_TRUE(capturedAt(source().capture(frame, limit.first, limit.second, false), frame, want));
        const std::uint8_t* memory = frame.pixels.data();
        const RGBAImage first = frame;
        for (bool afterInput : {false, true}) {
            auto r = source().capture(frame, limit.first, limit.second, afterInput);
            ASSERT_TRUE(capturedAt(r, frame, want));
            EXPECT_EQ(frame.pixels.data(), memory) << "the frame's memory was replaced";
            EXPECT_TRUE(samePicture(frame, first)) << "a still screen changed";
            if (r.changed()) {
                EXPECT_TRUE(r.changed()->empty()) << "changes reported on a still screen";
            }
        }
    }
}

// A successful capture leaves the whole picture in the frame, whatever the frame held before
// when it was not this source's own last capture.
TEST_P(ScreenSourceContract, ASuccessfulCaptureFillsTheWholeFrameWhateverItHeld) {
    const auto [sw, sh] = source().screenSize();
    for (Size limit : {Size{0, 0}, Size{sw / 2, sh / 2}}) {
        SCOPED_TRACE("limits " + text(limit));
        const Size want = stream::fitSize(sw, sh, limit.first, limit.second);
        RGBAImage reference;
        ASSERT_TRUE(capturedAt(source().capture(reference, limit.first, limit.second, false), reference, want));
        for (Size junk : {want, Size{want.first + 3, want.second + 1}}) {
            SCOPED_TRACE("a frame of " + text(junk) + " full of junk");
            RGBAImage frame;
            frame.resize(int(junk.first), int(junk.second));
            std::fill(frame.pixels.begin(), frame.pixels.end(), std::uint8_t{0x5A});
            ASSERT_TRUE(capturedAt(source().capture(frame, limit.first, limit.second, false), frame, want));
            EXPECT_TRUE(samePicture(frame, reference));
        }
    }
}

// After change() the next capture into the same frame shows it (from a source that tells of
// changes, the next one after it told): the picture differs from the one before, only where
// the screen changed and, when the source says where, only inside the rectangles it reports,
// which lie in the frame; and it equals a capture into a fresh frame.
TEST_P(ScreenSourceContract, AfterAChangeTheNextCaptureDiffersOnlyWhereTheScreenChanged) {
    auto calls = std::make_shared<Calls>();
    if (GetParam().reportsChanges) {
        source().setChangeListener([calls] {
            ++calls->count;
            calls->called.raise();
        });
    }
    const Size screen = source().screenSize();
    const auto [sw, sh] = screen;
    for (Size limit : {Size{0, 0}, Size{sw / 2, sh / 2}}) {
        SCOPED_TRACE("limits " + text(limit));
        const Size want = stream::fitSize(sw, sh, limit.first, limit.second);
        RGBAImage frame;
        ASSERT_TRUE(capturedAt(source().capture(frame, limit.first, limit.second, false), frame, want));
        ASSERT_TRUE(capturedAt(source().capture(frame, limit.first, limit.second, false), frame, want));
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("change " + std::to_string(round));
            const RGBAImage before = frame;
            calls->called.take();
            const Rect area = harness->change();
            if (GetParam().reportsChanges) {
                ASSERT_EQ(waitAny({&calls->called}, Clock::now() + kBound), 0) << "no call after a change";
            }
            auto r = source().capture(frame, limit.first, limit.second, false);
            ASSERT_TRUE(capturedAt(r, frame, want));
            EXPECT_FALSE(samePicture(frame, before)) << "the change does not show";
            const Rect reach = want == screen ? area : scaledArea(area, screen, want);
            if (auto at = differenceOutside(frame, before, {reach}))
                ADD_FAILURE() << "pixel " << at->first << "," << at->second << " changed, outside the change";
            if (r.changed()) {
                for (const Rect& c : *r.changed())
                    EXPECT_TRUE(c.left >= 0 && c.left <= c.right && c.right <= frame.width && c.top >= 0 &&
                                c.top <= c.bottom && c.bottom <= frame.height)
                        << "reported " << c.left << "," << c.top << " to " << c.right << "," << c.bottom
                        << " outside the frame";
                if (auto at = differenceOutside(frame, before, *r.changed()))
                    ADD_FAILURE() << "pixel " << at->first << "," << at->second
                                  << " changed outside the reported rectangles";
            }
            RGBAImage fresh;
            ASSERT_TRUE(capturedAt(source().capture(fresh, limit.first, limit.second, false), fresh, want));
            EXPECT_TRUE(samePicture(frame, fresh)) << "the frame is not the whole picture";
            // Into the frame again, so that it is the source's last before the next change.
            ASSERT_TRUE(capturedAt(source().capture(frame, limit.first, limit.second, false), frame, want));
            ASSERT_TRUE(samePicture(frame, fresh));
        }
    }
}

// A listener set before the first capture hears of a change, from a source that can tell; one
// that cannot never calls it.
TEST_P(ScreenSourceContract, TheChangeListenerHearsOfAChangeOnlyFromASourceThatCanTell) {
    auto calls = std::make_shared<Calls>();
    source().setChangeListener([calls] {
        ++calls->count;
        calls->called.raise();
    });
    RGBAImage frame;
    ASSERT_TRUE(source().capture(frame, 0, 0, false).ok());
    calls->called.take();  // whatever the source knew before it looked
    harness->change();
    if (GetParam().reportsChanges) {
        EXPECT_EQ(waitAny({&calls->called}, Clock::now() + kBound), 0) << "no call after a change";
    } else {
        ASSERT_TRUE(source().capture(frame, 0, 0, false).ok());
        EXPECT_EQ(calls->count.load(), 0) << "a source said to be unable to tell called its listener";
    }
}

// Captures from several threads at once, and screenSize() meanwhile: each capture gets the whole
// picture at its own size.
TEST_P(ScreenSourceContract, CapturesFromSeveralThreadsEachGetTheWholePicture) {
    const Size screen = source().screenSize();
    const Size limits[] = {{0, 0}, {screen.first / 2, screen.second / 2}};
    RGBAImage references[2];
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(source().capture(references[i], limits[i].first, limits[i].second, false).ok());
    std::atomic<int> wrong{0}, sizeChanged{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            RGBAImage frame;
            for (int k = 0; k < 4; ++k) {
                auto r = source().capture(frame, limits[i].first, limits[i].second, k % 2 == 1);
                wrong += !r.ok() || !samePicture(frame, references[i]);
            }
        });
    }
    threads.emplace_back([&] {
        for (int k = 0; k < 200; ++k) sizeChanged += source().screenSize() != screen;
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << "captures that failed or were not the whole picture";
    EXPECT_EQ(sizeChanged.load(), 0) << "screenSize() answers other than the screen's size";
}

}  // namespace brindle::testing
