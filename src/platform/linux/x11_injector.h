#pragma once
// Mouse and keyboard injection through the XTEST extension.
#include <cstdint>
#include <memory>
#include <utility>

#include "core/base/error.h"
#include "core/input/injector.h"

namespace brindle::platform {

using input::InputInjector;

class X11Injector : public InputInjector {
public:
    // Opens its own connection to `display` (nullptr: $DISPLAY); fails without XTEST.
    static Result<std::unique_ptr<X11Injector>> open(const char* display = nullptr);
    // Releases keys still held on borrowed keycodes and gives those keycodes back.
    ~X11Injector() override;

    Rect desktop() override;
    bool movePointer(std::int32_t x, std::int32_t y) override;
    bool button(std::int32_t x, std::int32_t y, int button, bool down) override;
    bool wheel(std::int32_t x, std::int32_t y, std::int32_t delta) override;
    bool key(std::uint16_t vk, std::uint16_t physical, bool down) override;
    // Characters the keyboard map lacks go through a borrowed keycode.
    bool typeText(std::u32string_view text) override;

    // Returns once the server has handled everything injected so far.
    void sync();

private:
    struct State;
    explicit X11Injector(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

Result<std::unique_ptr<InputInjector>> makeX11Injector(const char* display = nullptr);

}  // namespace brindle::platform
