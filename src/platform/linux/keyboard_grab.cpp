#include "platform/keyboard_grab.h"

#include <X11/Xlib.h>

namespace brindle::platform {

namespace {

// The grab is made on the toolkit's own connection: X delivers grabbed keys to the client that
// grabbed, so a connection of our own would take them away from the window.
class X11KeyboardGrab final : public KeyboardGrab {
public:
    explicit X11KeyboardGrab(Display* display) : display_(display) {}
    ~X11KeyboardGrab() override { release(); }

    bool take(std::uintptr_t window) override {
        if (!display_ || window == 0) return false;
        const int status = XGrabKeyboard(display_, static_cast<Window>(window), True, GrabModeAsync, GrabModeAsync,
                                         CurrentTime);
        held_ = status == GrabSuccess;
        return held_;
    }

    void release() override {
        if (!held_) return;
        held_ = false;
        XUngrabKeyboard(display_, CurrentTime);
        XFlush(display_);
    }

    bool held() const override { return held_; }

private:
    Display* display_;
    bool held_ = false;
};

}  // namespace

std::unique_ptr<KeyboardGrab> makeKeyboardGrab(void* nativeDisplay, std::function<void(const GrabbedKey&)>) {
    return std::make_unique<X11KeyboardGrab>(static_cast<Display*>(nativeDisplay));
}

}  // namespace brindle::platform
