#include "core/host/test_pattern.h"

#include <algorithm>
#include <cstring>

namespace brindle::host {

TestPatternDesk::TestPatternDesk(int width, int height, bool moving) : width_(width), height_(height), moving_(moving) {
    // A calm gradient, drawn once; captures copy it and draw what changes on top.
    background_.resize(width_, height_);
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = background_.pixels.data() + std::size_t(y) * background_.stride;
        for (int x = 0; x < width_; ++x) {
            std::uint8_t* p = row + std::size_t(x) * 4;
            // Scales the column to 0..255: at width 1920, x = 960 gives 127 and x = 1919 gives
            // 255. The max keeps a one-pixel-wide desk from dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width_ - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height_ - 1, 1));
            p[2] = 96;
            p[3] = 255;
        }
    }
}

void TestPatternDesk::pointTo(std::int32_t x, std::int32_t y) {
    landed_.pointerX = std::clamp(x, 0, std::max(width_ - 1, 0));
    landed_.pointerY = std::clamp(y, 0, std::max(height_ - 1, 0));
}

bool TestPatternDesk::movePointer(std::int32_t x, std::int32_t y) {
    std::lock_guard lk(mu_);
    pointTo(x, y);
    landedChanged_.notify_all();
    return true;
}

bool TestPatternDesk::button(std::int32_t x, std::int32_t y, int, bool down) {
    std::lock_guard lk(mu_);
    pointTo(x, y);
    if (down) {
        if (landed_.clicks.size() == kClicksShown) landed_.clicks.erase(landed_.clicks.begin());
        landed_.clicks.emplace_back(landed_.pointerX, landed_.pointerY);
    }
    landedChanged_.notify_all();
    return true;
}

bool TestPatternDesk::wheel(std::int32_t x, std::int32_t y, std::int32_t) {
    std::lock_guard lk(mu_);
    pointTo(x, y);
    landedChanged_.notify_all();
    return true;
}

bool TestPatternDesk::key(std::uint16_t vk, std::uint16_t, bool down) {
    std::lock_guard lk(mu_);
    if (!down) return true;
    if (landed_.keysDown.size() == kKeysShown) landed_.keysDown.clear();
    landed_.keysDown.push_back(vk);
    landedChanged_.notify_all();
    return true;
}

// Each character draws as one more key.
bool TestPatternDesk::typeText(std::u32string_view text) {
    for (char32_t c : text) (void)key(static_cast<std::uint16_t>(c & 0xFFFF), 0, true);
    return true;
}

TestPatternDesk::Landed TestPatternDesk::landed() {
    std::lock_guard lk(mu_);
    return landed_;
}

bool TestPatternDesk::waitLanded(const std::function<bool(const Landed&)>& ready,
                                 std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    return landedChanged_.wait_until(lk, deadline, [&] { return ready(landed_); });
}

void TestPatternDesk::render(std::uint8_t* px, int stride) {
    Landed l;
    {
        // Copying lets the slow drawing run without holding up input.
        std::lock_guard lk(mu_);
        l = landed_;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    int shift = moving_ ? static_cast<int>(ms / 16) : 0;
    // Clips to the desk, so marks near an edge, or a pointer set outside it, cannot write past the
    // buffer.
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        std::uint8_t* p = px + std::size_t(y) * stride + std::size_t(x) * 4;
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    };
    // Repaints every row, which wipes the marks left in a reused frame. Rows are copied singly
    // because the two strides may differ.
    for (int y = 0; y < height_; ++y)
        std::memcpy(px + std::size_t(y) * stride, background_.pixels.data() + std::size_t(y) * background_.stride,
                    std::size_t(width_) * 4);
    // One band that moves, so the stream always has some change.
    if (moving_) {
        int band = shift % std::max(width_, 1);
        for (int y = 0; y < std::min(height_, 32); ++y)
            for (int x = band; x < std::min(band + 64, width_); ++x) put(x, y, 255, 255, 255);
    }
    for (auto [cx, cy] : l.clicks)
        for (int y = -12; y <= 12; ++y)
            for (int x = -12; x <= 12; ++x) put(int(cx) + x, int(cy) + y, 255, 0, 0);
    // Blocks are 8 pixels wide and start 12 apart: key 0 covers columns 8 to 15, key 1 columns 20
    // to 27.
    for (std::size_t k = 0; k < l.keysDown.size(); ++k)
        for (int y = height_ - 24; y < height_ - 8; ++y)
            for (int x = 8 + int(k) * 12; x < 16 + int(k) * 12; ++x) put(x, y, 0, 0, 0);
    for (int d = -20; d <= 20; ++d) {
        put(int(l.pointerX) + d, int(l.pointerY), 255, 255, 0);
        put(int(l.pointerX), int(l.pointerY) + d, 255, 255, 0);
    }
}

stream::CaptureResult TestPatternDesk::capture(RGBAImage& frame, std::int64_t wl, std::int64_t hl, bool) {
    auto [tw, th] = stream::fitSize(width_, height_, wl, hl);
    if (frame.width != tw || frame.height != th) frame.resize(int(tw), int(th));
    if (tw == width_ && th == height_) {
        render(frame.pixels.data(), frame.stride);
        return stream::CaptureResult::success();
    }
    // Held while render takes mu_, so code holding mu_ must not ask for this lock.
    std::lock_guard lk(captureMu_);
    // Only a scaled capture needs a full-size picture of its own.
    if (full_.width != width_) full_.resize(width_, height_);
    render(full_.pixels.data(), full_.stride);
    // Nearest-neighbour is enough for a test picture.
    for (int y = 0; y < th; ++y) {
        // Since y is below th, the source row stays below height_: from 1080 rows to 540, row 539
        // reads row 1078.
        const std::uint8_t* src = full_.pixels.data() + std::size_t(y * height_ / th) * full_.stride;
        std::uint8_t* dst = frame.pixels.data() + std::size_t(y) * frame.stride;
        for (int x = 0; x < tw; ++x) std::memcpy(dst + x * 4, src + std::size_t(x * width_ / tw) * 4, 4);
    }
    return stream::CaptureResult::success();
}

}  // namespace brindle::host
