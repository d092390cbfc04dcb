#pragma once
// The whole keyboard for one window, so the keys the local desktop would take for itself
// (Alt+Tab, the Windows or Super key, Ctrl+Esc) reach the remote PC instead. X11 grabs the
// keyboard for the window through the toolkit's own connection, so the keys arrive as the
// window's ordinary key events. Windows swallows the keys the desktop would act on (the Windows
// key and what is typed while it is held, Alt+Tab, Alt+Esc, Ctrl+Esc, Alt+Space, Alt+F4, Print
// Screen) in a low-level keyboard hook while the window is in the foreground and hands each to
// `forward`; every other key reaches the window as usual.
#include <cstdint>
#include <functional>
#include <memory>

namespace brindle::platform {

struct GrabbedKey {
    std::uint16_t virtualKey = 0;  // Windows virtual-key code
    std::uint16_t scanCode = 0;
    bool down = false;
};

class KeyboardGrab {
public:
    virtual ~KeyboardGrab() = default;
    // Takes the keyboard for `window` (an X window ID, an HWND); false when the system refused
    // (another program holds it, or the window is not viewable). Taking it again is harmless.
    virtual bool take(std::uintptr_t window) = 0;
    // Lets it go; nothing when not held.
    virtual void release() = 0;
    virtual bool held() const = 0;
};

// `nativeDisplay`: on X11 the toolkit's Xlib Display (nothing can be grabbed without one);
// ignored elsewhere. `forward` runs on the thread that took the grab (Windows only).
std::unique_ptr<KeyboardGrab> makeKeyboardGrab(void* nativeDisplay, std::function<void(const GrabbedKey&)> forward);

}  // namespace brindle::platform
