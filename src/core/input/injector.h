#pragma once
// The operating system's input calls as injection uses them: the SendInput records with their
// fallbacks. Windows implements them directly; X11 translates them for XTest.
#include <cstdint>
#include <utility>

namespace brindle::input {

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
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;

struct MouseInput {
    std::int32_t dx = 0;  // absolute 0..65535 across the primary screen
    std::int32_t dy = 0;
    std::uint32_t data = 0;  // wheel delta (two's complement for negative values)
    std::uint32_t flags = 0;
    friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

struct KeyInput {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// Called on the host session's receive thread only.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Primary screen in pixels; zero or negative when there is none.
    virtual std::pair<std::int64_t, std::int64_t> screenSize() = 0;
    // SendInput with one mouse record; false when the system refused it.
    virtual bool sendMouse(const MouseInput& input) = 0;
    // Fallbacks for refused mouse input: SetCursorPos, then mouse_event.
    virtual void setCursorPos(std::int64_t x, std::int64_t y) = 0;
    virtual void mouseEvent(std::uint32_t flags, std::uint32_t data) = 0;
    // MapVirtualKeyW(vk, MAPVK_VK_TO_VSC); 0 when there is no scan code.
    virtual std::uint16_t mapVirtualKey(std::uint16_t vk) = 0;
    // SendInput with one keyboard record; false when refused.
    virtual bool sendKey(const KeyInput& input) = 0;
    // Fallback for refused key input: keybd_event.
    virtual void keybdEvent(std::uint8_t vk, std::uint16_t scan, std::uint32_t flags) = 0;
};

}  // namespace brindle::input
