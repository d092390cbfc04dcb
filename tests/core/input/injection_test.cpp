#include <gtest/gtest.h>

#include <thread>

#include "core/host/capture_coordinator.h"
#include "core/input/injection.h"
#include "core/input/input_queue.h"
#include "support/fake_injector.h"

namespace brindle {
namespace {

using namespace brindle::input;
using namespace brindle::protocol;
using namespace brindle::host;

using namespace std::chrono_literals;

using testing::FakeInjector;
using Call = FakeInjector::Call;
using Calls = std::vector<Call>;

struct InjectionTest : ::testing::Test {
    FakeInjector inj;
    PointerState pointer;
    CaptureCoordinator capture;
    RemoteInputApplier applier{inj, pointer, capture};
    void apply(const InputEvent& e) { applier.apply(e, 10000, 10000); }
};

TEST_F(InjectionTest, PositionsMapIntoTheTargetArea) {
    struct Case {
        const char* name;
        Rect area;  // empty: the whole desktop, 1920 × 1080
        std::int64_t X, Y;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {"middle", {}, 5000, 5000, 960, 540},
        {"last pixel", {}, 9999, 9999, 1919, 1079},
        {"origin", {}, 0, 0, 0, 0},
        {"second monitor's middle", sizedRect(1920, 0, 1920, 1080), 5000, 5000, 2880, 540},
        {"second monitor's corner", sizedRect(1920, 0, 1920, 1080), 9999, 9999, 3839, 1079},
        {"monitor left of the origin", sizedRect(-1280, -200, 1280, 1024), 0, 0, -1280, -200},
        {"past the area stays inside", sizedRect(100, 100, 200, 100), 20000, 20000, 299, 199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        applier.setTargetArea(c.area);
        inj.clear();
        apply({InputKind::move, c.X, c.Y});
        EXPECT_EQ(inj.calls(), Calls{FakeInjector::move(c.x, c.y)});
    }
}

TEST_F(InjectionTest, PositionlessButtonsAndWheelActAtTheFocus) {
    apply({InputKind::move, 5000, 5000});
    apply({InputKind::button, 0, 0, 1, true});
    apply({InputKind::button, 0, 0, 1, false});
    apply({InputKind::wheel, 0, 0, 0, false, 0, -240});
    apply({InputKind::button, 0, 0, 2, true});
    apply({InputKind::button, 0, 0, 3, false});
    EXPECT_EQ(inj.calls(), (Calls{FakeInjector::move(960, 540), FakeInjector::click(960, 540, 1, true),
                                  FakeInjector::click(960, 540, 1, false), FakeInjector::turn(960, 540, -240),
                                  FakeInjector::click(960, 540, 2, true), FakeInjector::click(960, 540, 3, false)}));
    // A positioned button becomes the new focus; a negative focus is ignored.
    apply({InputKind::button, 100, 200, 1, true});
    EXPECT_EQ(pointer.pointerFocus(), std::make_pair(std::int64_t{100}, std::int64_t{200}));
    pointer.notePointer(-1, 5);
    EXPECT_EQ(pointer.pointerFocus(), std::make_pair(std::int64_t{100}, std::int64_t{200}));
    apply({InputKind::button, 0, 0, 4, true});  // no such button: nothing happens
    EXPECT_EQ(inj.calls().size(), 7u);
}

TEST_F(InjectionTest, KicksFollowTheRules) {
    apply({InputKind::move, 10, 10});
    EXPECT_FALSE(capture.kick().take());  // hovering does not force a capture
    apply({InputKind::button, 0, 0, 1, true});
    EXPECT_TRUE(capture.kick().take());
    EXPECT_TRUE(capture.consumeInputFlush());
    apply({InputKind::move, 20, 20});  // a drag does
    EXPECT_TRUE(capture.kick().take());
    apply({InputKind::button, 0, 0, 1, false});
    apply({InputKind::key, 0, 0, 0, true, 65});
    apply({InputKind::wheel, 0, 0, 0, false, 0, 120});
    EXPECT_TRUE(capture.kick().take());  // several kicks leave one wake-up
    EXPECT_FALSE(capture.kick().take());
}

TEST_F(InjectionTest, NoScreenDropsEvents) {
    inj.setDesktop(Rect{});
    apply({InputKind::move, 5000, 5000});
    apply({InputKind::key, 0, 0, 0, true, 65});
    EXPECT_TRUE(inj.calls().empty());
}

TEST(InjectionSession, EndingReleasesWhatTheControllerHeld) {
    FakeInjector inj;
    PointerState pointer;
    CaptureCoordinator capture;
    {
        RemoteInputApplier session(inj, pointer, capture);
        session.apply({InputKind::move, 5000, 5000}, 10000, 10000);
        session.apply({InputKind::key, 0, 0, 0, true, 0x11}, 10000, 10000);  // Ctrl
        session.apply({InputKind::key, 0, 0, 0, true, 0x12}, 10000, 10000);  // Alt
        session.apply({InputKind::key, 0, 0, 0, false, 0x12}, 10000, 10000);
        session.apply({InputKind::button, 0, 0, 1, true}, 10000, 10000);
        EXPECT_EQ(pointer.buttonsHeld(), 1u);
        inj.clear();
    }
    EXPECT_EQ(inj.calls(), (Calls{FakeInjector::press(0x11, false), FakeInjector::click(960, 540, 1, false)}));
    EXPECT_EQ(pointer.buttonsHeld(), 0u);
}

std::vector<std::string> kinds(InputQueue& q) {
    std::vector<std::string> out;
    q.close();
    while (auto e = q.pop())
        out.push_back(std::string(inputKindName(e->Kind)) +
                      (e->Kind == InputKind::move ? std::to_string(e->X) : std::to_string(e->Key)));
    return out;
}

TEST(InputQueue, MovesCoalesceAtTheTail) {
    InputQueue q;
    for (int i = 1; i <= 10; ++i) q.push({InputKind::move, i});
    EXPECT_EQ(kinds(q), (std::vector<std::string>{"move10"}));

    InputQueue r;
    r.push({InputKind::move, 1});
    r.push({InputKind::button, 0, 0, 1, true});
    r.push({InputKind::move, 2});
    r.push({InputKind::move, 3});
    EXPECT_EQ(kinds(r), (std::vector<std::string>{"move1", "button0", "move3"}));
}

TEST(InputQueue, OverTheLimitOnlyTheNewestMoveSurvives) {
    InputQueue q(1024);
    for (int i = 0; i < 1024; ++i) {
        if (i % 2 == 0)
            q.push({InputKind::move, i});
        else
            q.push({InputKind::key, 0, 0, 0, true, i % 200 + 1});
    }
    q.push({InputKind::key, 0, 0, 0, true, 250});
    auto got = kinds(q);
    std::vector<std::string> expected;
    for (int i = 1; i < 1024; i += 2) expected.push_back("key" + std::to_string(i % 200 + 1));
    expected.insert(expected.end() - 1, "move1022");  // the last move keeps its place
    expected.push_back("key250");
    EXPECT_EQ(got, expected);

    InputQueue keysOnly(1024);
    for (int i = 0; i < 1025; ++i) keysOnly.push({InputKind::key, 0, 0, 0, true, 65});
    EXPECT_EQ(keysOnly.size(), 1025u);
}

TEST(InputQueue, WorkerSendsInOrderAndEndsWhenClosed) {
    InputQueue q;
    std::vector<std::int64_t> seen;
    std::thread worker([&] { runInputWorker(q, [&](const InputEvent& e) { seen.push_back(e.Key); }); });
    for (int k = 1; k <= 50; ++k) q.push({InputKind::key, 0, 0, 0, true, k});
    q.close();
    worker.join();
    ASSERT_EQ(seen.size(), 50u);
    for (int k = 1; k <= 50; ++k) EXPECT_EQ(seen[k - 1], k);
    q.push({InputKind::key, 0, 0, 0, true, 1});  // dropped once closed
    EXPECT_EQ(q.size(), 0u);
}

TEST(MouseMoveQueuer, ThrottlesAndMapsIntoThePicture) {
    InputQueue q;
    MouseMoveQueuer m(q);
    Rect image{100, 50, 1100, 550};  // letterboxed picture of 1000 × 500
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m.queueMouseMove(600, 300, false, true, image, t0), std::make_pair(std::int64_t{5000}, std::int64_t{5000}));
    EXPECT_FALSE(m.queueMouseMove(601, 300, false, true, image, t0 + 2ms).has_value());
    EXPECT_TRUE(m.queueMouseMove(601, 300, true, true, image, t0 + 2ms).has_value());
    EXPECT_TRUE(m.queueMouseMove(602, 300, false, true, image, t0 + 7ms).has_value());
    EXPECT_FALSE(m.queueMouseMove(50, 300, true, true, image, t0 + 20ms).has_value());   // in the bar
    EXPECT_FALSE(m.queueMouseMove(1100, 300, true, true, image, t0 + 30ms).has_value()); // right edge is outside
    EXPECT_FALSE(m.queueMouseMove(600, 300, true, false, image, t0 + 40ms).has_value()); // no picture yet
    EXPECT_EQ(m.queueMouseMove(1099, 549, true, true, image, t0 + 50ms), std::make_pair(std::int64_t{9990}, std::int64_t{9980}));
    EXPECT_FALSE(m.queueMouseMove(5, 5, true, true, Rect{0, 0, 0, 10}, t0 + 60ms).has_value());
}

}  // namespace
}  // namespace brindle
