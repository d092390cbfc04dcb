#include <gtest/gtest.h>

#include <thread>

#include "core/host/capture_coordinator.h"
#include "core/input/injection.h"
#include "core/input/input_queue.h"

namespace brindle {
namespace {

using namespace brindle::input;
using namespace brindle::protocol;
using namespace brindle::host;

using namespace std::chrono_literals;

// Records the calls injection makes, as the system would receive them.
class RecordingInjector : public InputInjector {
public:
    std::pair<std::int64_t, std::int64_t> screen{1920, 1080};
    bool refuse = false;
    std::vector<MouseInput> mice;
    std::vector<KeyInput> keys;
    std::vector<std::string> fallbacks;

    std::pair<std::int64_t, std::int64_t> screenSize() override { return screen; }
    bool sendMouse(const MouseInput& in) override {
        if (refuse) return false;
        mice.push_back(in);
        return true;
    }
    void setCursorPos(std::int64_t x, std::int64_t y) override {
        fallbacks.push_back("SetCursorPos " + std::to_string(x) + "," + std::to_string(y));
    }
    void mouseEvent(std::uint32_t flags, std::uint32_t data) override {
        fallbacks.push_back("mouse_event " + std::to_string(flags) + " " + std::to_string(static_cast<std::int32_t>(data)));
    }
    std::uint16_t mapVirtualKey(std::uint16_t vk) override { return static_cast<std::uint16_t>(vk + 1000); }
    bool sendKey(const KeyInput& in) override {
        if (refuse) return false;
        keys.push_back(in);
        return true;
    }
    void keybdEvent(std::uint8_t vk, std::uint16_t scan, std::uint32_t flags) override {
        fallbacks.push_back("keybd_event " + std::to_string(vk) + " " + std::to_string(scan) + " " + std::to_string(flags));
    }
};

struct InjectionTest : ::testing::Test {
    RecordingInjector inj;
    PointerState pointer;
    CaptureCoordinator capture;
    RemoteInputApplier applier{inj, pointer, capture};
    void apply(const InputEvent& e) { applier.apply(e, 10000, 10000); }
};

TEST_F(InjectionTest, MovesLandOnTheMatchingPixelInAbsoluteUnits) {
    apply({InputKind::move, 5000, 5000});
    apply({InputKind::move, 9999, 9999});
    apply({InputKind::move, 0, 0});
    ASSERT_EQ(inj.mice.size(), 3u);
    EXPECT_EQ(inj.mice[0], (MouseInput{32784, 32797, 0, kMouseMove | kMouseAbsolute}));
    EXPECT_EQ(inj.mice[1], (MouseInput{65535, 65535, 0, kMouseMove | kMouseAbsolute}));
    EXPECT_EQ(inj.mice[2], (MouseInput{0, 0, 0, kMouseMove | kMouseAbsolute}));
    auto [x, y] = hostPointer({InputKind::move, 9999, 9999}, 10000, 10000, 1920, 1080, pointer);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(std::int64_t{1919}, std::int64_t{1079}));
}

TEST_F(InjectionTest, PositionlessButtonsAndWheelActAtTheFocus) {
    apply({InputKind::move, 5000, 5000});
    apply({InputKind::button, 0, 0, 1, true});
    apply({InputKind::button, 0, 0, 1, false});
    apply({InputKind::wheel, 0, 0, 0, false, 0, -240});
    apply({InputKind::button, 0, 0, 2, true});
    apply({InputKind::button, 0, 0, 3, false});
    ASSERT_EQ(inj.mice.size(), 6u);
    const std::uint32_t abs = kMouseAbsolute | kMouseMove;
    EXPECT_EQ(inj.mice[1], (MouseInput{32784, 32797, 0, abs | kMouseLeftDown}));
    EXPECT_EQ(inj.mice[2], (MouseInput{32784, 32797, 0, abs | kMouseLeftUp}));
    EXPECT_EQ(inj.mice[3], (MouseInput{32784, 32797, static_cast<std::uint32_t>(-240), abs | kMouseWheel}));
    EXPECT_EQ(inj.mice[4].flags, abs | kMouseRightDown);
    EXPECT_EQ(inj.mice[5].flags, abs | kMouseMiddleUp);
    // A positioned button becomes the new focus; a negative focus is ignored.
    apply({InputKind::button, 100, 200, 1, true});
    EXPECT_EQ(pointer.pointerFocus(), std::make_pair(std::int64_t{100}, std::int64_t{200}));
    pointer.notePointer(-1, 5);
    EXPECT_EQ(pointer.pointerFocus(), std::make_pair(std::int64_t{100}, std::int64_t{200}));
    apply({InputKind::button, 0, 0, 4, true});  // no such button: nothing happens
    EXPECT_EQ(inj.mice.size(), 7u);
}

TEST_F(InjectionTest, ExtendedKeysAndScanCodes) {
    apply({InputKind::key, 0, 0, 0, true, 0xA5});
    apply({InputKind::key, 0, 0, 0, false, 0xA5});
    apply({InputKind::key, 0, 0, 0, true, 0xA1});  // right shift is not extended
    apply({InputKind::key, 0, 0, 0, true, 0x41});
    ASSERT_EQ(inj.keys.size(), 4u);
    EXPECT_EQ(inj.keys[0], (KeyInput{0xA5, 0xA5 + 1000, kKeyExtended}));
    EXPECT_EQ(inj.keys[1], (KeyInput{0xA5, 0xA5 + 1000, kKeyExtended | kKeyUp}));
    EXPECT_EQ(inj.keys[2].flags, 0u);
    for (int k = 0; k < 256; ++k) {
        bool expected = (k >= 0x21 && k <= 0x28) || k == 0x2D || k == 0x2E || k == 0x5B || k == 0x5C || k == 0x5D ||
                        k == 0x6F || k == 0x90 || k == 0xA3 || k == 0xA5;
        EXPECT_EQ(extendedRemoteKey(k), expected) << k;
    }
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

TEST_F(InjectionTest, RefusedInputFallsBackToTheOlderCalls) {
    inj.refuse = true;
    apply({InputKind::move, 5000, 5000});
    apply({InputKind::button, 0, 0, 1, true});
    apply({InputKind::key, 0, 0, 0, false, 0x25});
    EXPECT_EQ(inj.fallbacks, (std::vector<std::string>{
                                 "SetCursorPos 960,540",
                                 "SetCursorPos 960,540",
                                 "mouse_event 2 0",
                                 "keybd_event 37 1037 3",
                             }));
}

TEST_F(InjectionTest, NoScreenDropsEvents) {
    inj.screen = {0, 1080};
    apply({InputKind::move, 5000, 5000});
    apply({InputKind::key, 0, 0, 0, true, 65});
    EXPECT_TRUE(inj.mice.empty());
    EXPECT_TRUE(inj.keys.empty());
}

TEST(InjectionSession, EndingReleasesWhatTheControllerHeld) {
    RecordingInjector inj;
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
        inj.keys.clear();
        inj.mice.clear();
    }
    ASSERT_EQ(inj.keys.size(), 1u);
    EXPECT_EQ(inj.keys[0], (KeyInput{0x11, 0x11 + 1000, kKeyUp}));
    ASSERT_EQ(inj.mice.size(), 1u);
    EXPECT_EQ(inj.mice[0], (MouseInput{32784, 32797, 0, kMouseAbsolute | kMouseMove | kMouseLeftUp}));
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
