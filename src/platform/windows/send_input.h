#pragma once
// The Windows injector's logic, apart from the system calls so that it can be checked against
// a recording of them: SendInput records with absolute coordinates 0..65535 across the primary
// screen, SetCursorPos and mouse_event when mouse input is refused, MapVirtualKeyW for the scan
// code and keybd_event when key input is refused, the extended-key table, and KEYEVENTF_UNICODE
// records for text.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/input/injector.h"

namespace brindle::platform::win {

// The values of the Windows MOUSEEVENTF_* and KEYEVENTF_* flags, under names that do not
// collide with the macros of <windows.h>.
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;

struct MouseInput {
    std::int32_t dx = 0;  // absolute 0..65535 across the primary screen
    std::int32_t dy = 0;
    std::uint32_t data = 0;  // wheel delta (two's complement for negative values)
    std::uint32_t flags = 0;
    friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

struct KeyInput {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;  // with kKeyUnicode: a UTF-16 code unit
    std::uint32_t flags = 0;
    friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// The user32 calls, one each.
class SendInputCalls {
public:
    virtual ~SendInputCalls() = default;
    // GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN).
    virtual std::pair<std::int64_t, std::int64_t> screenSize() = 0;
    // The virtual screen (SM_XVIRTUALSCREEN … SM_CYVIRTUALSCREEN): every monitor, the primary's
    // top-left at (0, 0). Empty: the primary screen only.
    virtual Rect virtualScreen() { return {}; }
    // SendInput with one mouse record; false when the system refused it.
    virtual bool sendMouse(const MouseInput& input) = 0;
    virtual void setCursorPos(std::int64_t x, std::int64_t y) = 0;
    virtual void mouseEvent(std::uint32_t flags, std::uint32_t data) = 0;
    // MapVirtualKeyW(vk, MAPVK_VK_TO_VSC); 0 when there is no scan code.
    virtual std::uint16_t mapVirtualKey(std::uint16_t vk) = 0;
    // SendInput with one keyboard record; false when refused.
    virtual bool sendKey(const KeyInput& input) = 0;
    virtual void keybdEvent(std::uint8_t vk, std::uint16_t scan, std::uint32_t flags) = 0;
};

// The real ones (injector.cpp).
[[nodiscard]] std::unique_ptr<SendInputCalls> makeUser32Calls();

// Virtual keys injected with the extended-key flag.
[[nodiscard]] bool extendedRemoteKey(std::int64_t key);

class SendInputInjector final : public input::InputInjector {
public:
    explicit SendInputInjector(std::unique_ptr<SendInputCalls> calls) : own_(std::move(calls)), os_(*own_) {}

    Rect desktop() override;
    bool movePointer(std::int32_t x, std::int32_t y) override;
    bool button(std::int32_t x, std::int32_t y, int button, bool down) override;
    bool wheel(std::int32_t x, std::int32_t y, std::int32_t delta) override;
    // The scan code comes from this PC's layout; the controller's physical key is not needed.
    bool key(std::uint16_t vk, std::uint16_t physical, bool down) override;
    bool typeText(std::u32string_view text) override;

private:
    bool absoluteMouse(std::int64_t x, std::int64_t y, std::uint32_t flags, std::uint32_t data);
    std::unique_ptr<SendInputCalls> own_;
    SendInputCalls& os_;
};

}  // namespace brindle::platform::win
