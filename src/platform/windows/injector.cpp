// Input injection straight through SendInput and its older fallbacks.
#include "platform/media.h"

#include "platform/windows/send_input.h"

#include <windows.h>

#include <cstdint>
#include <memory>

namespace brindle::platform {
namespace {

using win::KeyInput;
using win::MouseInput;

#ifdef _WIN64
// The record size SendInput checks against; a mismatch makes every call fail.
static_assert(sizeof(INPUT) == 40);
#endif

class User32Calls final : public win::SendInputCalls {
public:
    std::pair<std::int64_t, std::int64_t> screenSize() override {
        // These metrics cover the primary monitor alone, not the whole desktop.
        return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }

    Rect virtualScreen() override {
        const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        if (w <= 0 || h <= 0) return {};
        return sizedRect(GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), w, h);
    }

    bool sendMouse(const MouseInput& in) override {
        INPUT input{};
        input.type = INPUT_MOUSE;
        // What dx and dy mean depends on the flags: a relative step, or a position from 0 to 65535
        // with MOUSEEVENTF_ABSOLUTE.
        input.mi.dx = in.dx;
        input.mi.dy = in.dy;
        input.mi.mouseData = in.data;
        input.mi.dwFlags = in.flags;
        // A zero time lets the system stamp the event itself.
        input.mi.time = 0;
        input.mi.dwExtraInfo = 0;
        return SendInput(1, &input, sizeof(INPUT)) != 0;
    }

    void setCursorPos(std::int64_t x, std::int64_t y) override {
        SetCursorPos(static_cast<int>(x), static_cast<int>(y));
    }

    // Passes 0, 0 for the movement, so a button or wheel event lands wherever the cursor already
    // is, for instance after setCursorPos.
    void mouseEvent(std::uint32_t flags, std::uint32_t data) override { mouse_event(flags, 0, 0, data, 0); }

    std::uint16_t mapVirtualKey(std::uint16_t vk) override {
        // Gives 0 when the key has no scan code.
        return static_cast<std::uint16_t>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    }

    bool sendKey(const KeyInput& in) override {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = in.vk;
        input.ki.wScan = in.scan;
        input.ki.dwFlags = in.flags;
        input.ki.time = 0;
        input.ki.dwExtraInfo = 0;
        // One event is sent, so the returned count is 1 or 0.
        return SendInput(1, &input, sizeof(INPUT)) != 0;
    }

    void keybdEvent(std::uint8_t vk, std::uint16_t scan, std::uint32_t flags) override {
        // keybd_event takes a one-byte scan code; extended keys are marked by the flag instead.
        keybd_event(vk, static_cast<BYTE>(scan), flags, 0);
    }
};

static_assert(win::kKeyUnicode == KEYEVENTF_UNICODE && win::kKeyUp == KEYEVENTF_KEYUP &&
              win::kKeyExtended == KEYEVENTF_EXTENDEDKEY && win::kMouseAbsolute == MOUSEEVENTF_ABSOLUTE &&
              win::kMouseWheel == MOUSEEVENTF_WHEEL);

}  // namespace

std::unique_ptr<win::SendInputCalls> win::makeUser32Calls() { return std::make_unique<User32Calls>(); }

Result<std::unique_ptr<input::InputInjector>> makeInjector() {
    return std::unique_ptr<input::InputInjector>(std::make_unique<win::SendInputInjector>(win::makeUser32Calls()));
}

}  // namespace brindle::platform
