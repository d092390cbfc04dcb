// The Windows injector's logic against a recording of the user32 calls it makes: built on
// every platform, and into the Windows test program as well.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/send_input.h"

namespace brindle::platform::win {
namespace {

class RecordingCalls : public SendInputCalls {
public:
    std::pair<std::int64_t, std::int64_t> screen{1920, 1080};
    bool refuse = false;
    std::vector<MouseInput> mice;
    std::vector<KeyInput> keys;
    std::vector<std::string> fallbacks;

    Rect desk{};
    std::pair<std::int64_t, std::int64_t> screenSize() override { return screen; }
    Rect virtualScreen() override { return desk; }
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

struct SendInputLogic : ::testing::Test {
    RecordingCalls* os = nullptr;
    std::unique_ptr<SendInputInjector> inj;
    SendInputLogic() {
        auto calls = std::make_unique<RecordingCalls>();
        os = calls.get();
        inj = std::make_unique<SendInputInjector>(std::move(calls));
    }
};

TEST_F(SendInputLogic, PixelsBecomeAbsoluteUnitsOfThePrimaryScreen) {
    EXPECT_EQ(inj->desktop(), sizedRect(0, 0, 1920, 1080));
    inj->movePointer(960, 540);
    inj->movePointer(1919, 1079);
    inj->movePointer(0, 0);
    inj->button(960, 540, 1, true);
    inj->button(960, 540, 1, false);
    inj->wheel(960, 540, -240);
    inj->button(5, 5, 2, true);
    inj->button(5, 5, 3, false);
    inj->button(5, 5, 4, true);  // no such button: nothing
    const std::uint32_t abs = kMouseAbsolute | kMouseMove;
    EXPECT_EQ(os->mice, (std::vector<MouseInput>{
                            {32784, 32797, 0, abs},
                            {65535, 65535, 0, abs},
                            {0, 0, 0, abs},
                            {32784, 32797, 0, abs | kMouseLeftDown},
                            {32784, 32797, 0, abs | kMouseLeftUp},
                            {32784, 32797, static_cast<std::uint32_t>(-240), abs | kMouseWheel},
                            {170, 303, 0, abs | kMouseRightDown},
                            {170, 303, 0, abs | kMouseMiddleUp},
                        }));
    os->screen = {0, 1080};
    EXPECT_TRUE(isEmpty(inj->desktop()));
}

TEST_F(SendInputLogic, ExtendedKeysAndScanCodes) {
    inj->key(0xA5, 0, true);
    inj->key(0xA5, 0, false);
    inj->key(0xA1, 0x36, true);  // right shift is not extended; the controller's scan code is not used
    inj->key(0, 0, true);        // outside 1..255: nothing
    ASSERT_EQ(os->keys.size(), 3u);
    EXPECT_EQ(os->keys[0], (KeyInput{0xA5, 0xA5 + 1000, kKeyExtended}));
    EXPECT_EQ(os->keys[1], (KeyInput{0xA5, 0xA5 + 1000, kKeyExtended | kKeyUp}));
    EXPECT_EQ(os->keys[2], (KeyInput{0xA1, 0xA1 + 1000, 0}));
    for (int k = 0; k < 256; ++k) {
        bool expected = (k >= 0x21 && k <= 0x28) || k == 0x2D || k == 0x2E || k == 0x5B || k == 0x5C || k == 0x5D ||
                        k == 0x6F || k == 0x90 || k == 0xA3 || k == 0xA5;
        EXPECT_EQ(extendedRemoteKey(k), expected) << k;
    }
}

TEST_F(SendInputLogic, RefusedInputFallsBackToTheOlderCalls) {
    os->refuse = true;
    inj->movePointer(960, 540);
    inj->button(960, 540, 1, true);
    inj->wheel(10, 20, 120);
    inj->key(0x25, 0, false);
    EXPECT_EQ(os->fallbacks, (std::vector<std::string>{
                                 "SetCursorPos 960,540",
                                 "SetCursorPos 960,540",
                                 "mouse_event 2 0",
                                 "SetCursorPos 10,20",
                                 "mouse_event 2048 120",
                                 "keybd_event 37 1037 3",
                             }));
}

TEST_F(SendInputLogic, TextGoesAsUnicodeRecordsWithSurrogatePairs) {
    EXPECT_TRUE(inj->typeText(U"ä\U0001F600"));
    EXPECT_EQ(os->keys, (std::vector<KeyInput>{
                            {0, 0xE4, kKeyUnicode},
                            {0, 0xE4, kKeyUnicode | kKeyUp},
                            {0, 0xD83D, kKeyUnicode},
                            {0, 0xDE00, kKeyUnicode},
                            {0, 0xD83D, kKeyUnicode | kKeyUp},
                            {0, 0xDE00, kKeyUnicode | kKeyUp},
                        }));
    os->refuse = true;
    EXPECT_FALSE(inj->typeText(U"a"));
}

// A monitor beside the primary (here 1280 wide, left of it): points off the primary go in units
// of the virtual screen, flagged so; points on it as before.
TEST_F(SendInputLogic, PointsOffThePrimaryUseTheVirtualScreen) {
    os->desk = makeRect(-1280, 0, 1920, 1080);
    inj->movePointer(-640, 540);
    inj->movePointer(960, 540);
    ASSERT_EQ(os->mice.size(), 2u);
    EXPECT_EQ(os->mice[0], (MouseInput{640 * 65535 / 3199, 540 * 65535 / 1079, 0,
                                       kMouseMove | kMouseAbsolute | kMouseVirtualDesk}));
    EXPECT_EQ(os->mice[1], (MouseInput{32784, 32797, 0, kMouseMove | kMouseAbsolute}));
}

}  // namespace
}  // namespace brindle::platform::win
