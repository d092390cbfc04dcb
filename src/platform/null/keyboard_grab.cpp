#include "platform/keyboard_grab.h"

namespace brindle::platform {

namespace {

// Without a window system there is no keyboard to take.
class NoKeyboardGrab final : public KeyboardGrab {
public:
    bool take(std::uintptr_t) override { return false; }
    void release() override {}
    bool held() const override { return false; }
};

}  // namespace

std::unique_ptr<KeyboardGrab> makeKeyboardGrab(void*, std::function<void(const GrabbedKey&)>) {
    return std::make_unique<NoKeyboardGrab>();
}

}  // namespace brindle::platform
