#pragma once
// A screen for machines without a display: a moving pattern that also draws where remote
// input lands (a cross at the pointer, a block per click, a bar that grows with each key), so
// that a controller can see its input take effect.
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/input/injector.h"
#include "core/stream/screen_source.h"

namespace brindle::host {

using stream::RGBAImage;

class TestPatternDesk final : public stream::ScreenSource, public input::InputInjector {
public:
    TestPatternDesk(int width = 1920, int height = 1080, bool moving = true);

    // ScreenSource
    std::pair<std::int64_t, std::int64_t> screenSize() override { return {width_, height_}; }
    stream::CaptureResult capture(RGBAImage& frame, std::int64_t widthLimit, std::int64_t heightLimit,
                                  bool afterInput) override;

    // InputInjector
    Rect desktop() override { return sizedRect(0, 0, width_, height_); }
    bool movePointer(std::int32_t x, std::int32_t y) override;
    bool button(std::int32_t x, std::int32_t y, int button, bool down) override;
    bool wheel(std::int32_t x, std::int32_t y, std::int32_t delta) override;
    bool key(std::uint16_t vk, std::uint16_t physical, bool down) override;
    bool typeText(std::u32string_view text) override;

    // Bounds on what is remembered, so a flood of input costs neither memory nor drawing time:
    // the newest clicks, and a key bar that starts again once it spans the screen.
    static constexpr std::size_t kClicksShown = 64;
    static constexpr std::size_t kKeysShown = 150;

    // What has landed (within the bounds above), for tests and the command line.
    struct Landed {
        std::int64_t pointerX = 0, pointerY = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> clicks;
        std::vector<std::uint16_t> keysDown;
    };
    Landed landed();
    // Waits until what has landed satisfies `ready`: true then, false at the deadline.
    bool waitLanded(const std::function<bool(const Landed&)>& ready, std::chrono::steady_clock::time_point deadline);

private:
    void pointTo(std::int32_t x, std::int32_t y);
    void render(std::uint8_t* rgba, int stride);

    const int width_, height_;
    const bool moving_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mu_;
    std::condition_variable landedChanged_;
    Landed landed_;
    std::mutex captureMu_;  // one capture at a time: they share the full-size picture
    RGBAImage background_, full_;
};

}  // namespace brindle::host
