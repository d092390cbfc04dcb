/*
 * Paints one fixed picture at construction and serves captures as scaled cuts of it, so a test can
 * tell by colour which monitor a session shows. setCaptureArea picks the cut that later captures
 * read; the monitor list, area, listener and count share one mutex. Unplugging shortens the
 * monitor list and wakes the listener, while the picture, desktop size and capture area stay as
 * they were.
 */
#pragma once
// A host desktop of two monitors side by side, for tests of what a session shows of it.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/base/signal.h"
#include "core/stream/box_scale.h"
#include "core/stream/screen_source.h"

namespace brindle::testing {

using stream::CaptureResult;
using stream::ImageView;
using stream::Monitor;
using stream::RGBAImage;

inline const Rect kLeft = sizedRect(0, 0, 1920, 1080), kRight = sizedRect(1920, 0, 1920, 1080);

// A 3840×1080 desktop: the left monitor red, the right one blue. Captures read the area asked.
class TwoMonitorDesk final : public stream::ScreenSource {
public:
    TwoMonitorDesk() {
        picture_.resize(3840, 1080);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 3840; ++x) {
                std::uint8_t* p = picture_.pixels.data() + std::size_t(y) * picture_.stride + std::size_t(x) * 4;
                p[0] = x < 1920 ? 220 : 20, p[1] = 30, p[2] = x < 1920 ? 20 : 220, p[3] = 255;
            }
        monitors_ = {{"LEFT-1", kLeft, true}, {"RIGHT-1", kRight, false}};
    }
    // The left monitor's size, not the 3840 pixels of the whole desktop, matching the area
    // captured by default.
    std::pair<std::int64_t, std::int64_t> screenSize() override { return {1920, 1080}; }
    std::vector<Monitor> monitors() override {
        std::lock_guard lk(mu_);
        return monitors_;
    }
    Rect desktop() override { return sizedRect(0, 0, 3840, 1080); }
    void setCaptureArea(const std::optional<Rect>& area) override {
        std::lock_guard lk(mu_);
        area_ = area.value_or(kLeft);
    }
    void setChangeListener(std::function<void()> wake) override {
        std::lock_guard lk(mu_);
        wake_ = std::move(wake);
    }
    CaptureResult capture(RGBAImage& frame, std::int64_t wl, std::int64_t hl, bool) override {
        std::lock_guard lk(mu_);
        // desktop() takes no lock, so it may be called with mu_ held; monitors() would deadlock
        // here.
        const Rect a = intersect(area_, desktop());
        const auto [w, h] = stream::fitSize(rectWidth(a), rectHeight(a), wl, hl);
        if (frame.width != w || frame.height != h) frame.resize(int(w), int(h));
        // The view starts at the area's first pixel but keeps the full picture's stride: kRight
        // begins 1920 * 4 = 7680 bytes into each row.
        const ImageView src{picture_.pixels.data() + std::size_t(a.top) * picture_.stride + std::size_t(a.left) * 4,
                            rectWidth(a), rectHeight(a), picture_.stride};
        scaler_.scale(src, frame.pixels.data(), frame.stride, int(w), int(h));
        ++captures_;
        captured_.notify_all();
        return CaptureResult::success();
    }
    int captures() {
        std::lock_guard lk(mu_);
        return captures_;
    }
    // Counts from construction, so waiting for a fresh capture takes captures() + 1.
    bool waitCaptures(int n, Clock::time_point deadline) {
        std::unique_lock lk(mu_);
        return captured_.wait_until(lk, deadline, [&] { return captures_ >= n; });
    }
    // What the captures read last.
    Rect area() {
        std::lock_guard lk(mu_);
        return area_;
    }
    // The right monitor is unplugged.
    void unplugRight() {
        std::function<void()> wake;
        {
            std::lock_guard lk(mu_);
            monitors_.pop_back();
            wake = wake_;
        }
        // Called after the lock is released, since a listener that asks for monitors() takes mu_
        // itself.
        if (wake) wake();
    }

private:
    std::mutex mu_;
    RGBAImage picture_;
    std::vector<Monitor> monitors_;
    Rect area_ = kLeft;
    stream::BoxScaler scaler_;
    std::function<void()> wake_;
    int captures_ = 0;
    std::condition_variable captured_;
};

}  // namespace brindle::testing
