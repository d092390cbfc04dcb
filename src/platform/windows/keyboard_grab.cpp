#include "platform/keyboard_grab.h"

#include <windows.h>

#include <set>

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
        swallowed_.clear();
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
            const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            if (!injected && foreground && GetAncestor(foreground, GA_ROOT) == GetAncestor(self->window_, GA_ROOT) &&
                self->takes(*key, down)) {
                GrabbedKey k;
                k.virtualKey = static_cast<std::uint16_t>(key->vkCode & 0xFF);
                k.scanCode = static_cast<std::uint16_t>(key->scanCode);
                k.down = down;
                self->forward_(k);
                return 1;  // swallowed: neither the desktop nor the window sees it
            }
        }
        return CallNextHookEx(nullptr, code, message, data);
    }

    // Only what the desktop would act on is swallowed (and then its release too); every other
    // key reaches the window as usual, so it becomes text where the session sends text. While
    // the Windows key is held, everything goes here: Win+E is a shortcut, not an "e".
    bool takes(const KBDLLHOOKSTRUCT& key, bool down) {
        const DWORD vk = key.vkCode;
        if (!down) return swallowed_.erase(vk) > 0;
        const bool alt = (key.flags & LLKHF_ALTDOWN) != 0;
        const bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
        const bool win = swallowed_.count(VK_LWIN) > 0 || swallowed_.count(VK_RWIN) > 0;
        bool system = win;
        switch (vk) {
        case VK_LWIN:
        case VK_RWIN:
        case VK_SNAPSHOT: system = true; break;
        case VK_TAB:
        case VK_F4:
        case VK_SPACE: system = system || alt; break;
        case VK_ESCAPE: system = system || alt || ctrl; break;
        default: break;
        }
        // A key already swallowed repeats through here too.
        if (system || swallowed_.count(vk) > 0) {
            swallowed_.insert(vk);
            return true;
        }
        return false;
    }

    std::function<void(const GrabbedKey&)> forward_;
    std::set<DWORD> swallowed_;  // the hook's thread only
    HWND window_ = nullptr;
    HHOOK hook_ = nullptr;
};

}  // namespace

std::unique_ptr<KeyboardGrab> makeKeyboardGrab(void*, std::function<void(const GrabbedKey&)> forward) {
    return std::make_unique<HookKeyboardGrab>(std::move(forward));
}

}  // namespace brindle::platform
