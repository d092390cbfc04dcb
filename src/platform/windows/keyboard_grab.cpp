#include "platform/keyboard_grab.h"

#include <windows.h>

namespace brindle::platform {

namespace {

// The one hook of the process: a low-level keyboard hook sees keys before the desktop acts on
// Alt+Tab or the Windows key, and only a swallowed key never reaches it.
class HookKeyboardGrab;
HookKeyboardGrab* activeGrab = nullptr;

class HookKeyboardGrab final : public KeyboardGrab {
public:
    explicit HookKeyboardGrab(std::function<void(const GrabbedKey&)> forward) : forward_(std::move(forward)) {}
    ~HookKeyboardGrab() override { release(); }

    bool take(std::uintptr_t window) override {
        if (window == 0) return false;
        window_ = reinterpret_cast<HWND>(window);
        if (hook_) return true;
        // Another grab of this process gives way.
        if (activeGrab && activeGrab != this) activeGrab->release();
        hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &HookKeyboardGrab::proc, GetModuleHandleW(nullptr), 0);
        if (!hook_) return false;
        activeGrab = this;
        return true;
    }

    void release() override {
        if (!hook_) return;
        UnhookWindowsHookEx(hook_);
        hook_ = nullptr;
        if (activeGrab == this) activeGrab = nullptr;
    }

    bool held() const override { return hook_ != nullptr; }

private:
    // Runs on the thread that set the hook, inside its message loop.
    static LRESULT CALLBACK proc(int code, WPARAM message, LPARAM data) {
        HookKeyboardGrab* self = activeGrab;
        if (code == HC_ACTION && self && self->forward_) {
            const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
            const HWND foreground = GetForegroundWindow();
            // Keys this program typed itself (the injector of a host session) pass.
            const bool injected = (key->flags & LLKHF_INJECTED) != 0;
            if (!injected && foreground && GetAncestor(foreground, GA_ROOT) == GetAncestor(self->window_, GA_ROOT)) {
                GrabbedKey k;
                k.virtualKey = static_cast<std::uint16_t>(key->vkCode & 0xFF);
                k.scanCode = static_cast<std::uint16_t>(key->scanCode);
                k.down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
                self->forward_(k);
                return 1;  // swallowed: neither the desktop nor the window sees it
            }
        }
        return CallNextHookEx(nullptr, code, message, data);
    }

    std::function<void(const GrabbedKey&)> forward_;
    HWND window_ = nullptr;
    HHOOK hook_ = nullptr;
};

}  // namespace

std::unique_ptr<KeyboardGrab> makeKeyboardGrab(void*, std::function<void(const GrabbedKey&)> forward) {
    return std::make_unique<HookKeyboardGrab>(std::move(forward));
}

}  // namespace brindle::platform
