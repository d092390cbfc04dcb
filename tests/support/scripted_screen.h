#pragma once
// A screen source that plays a script: every capture copies the current picture (which a
// hook may change first), shrunk to the limits as a real screen's is, unless a result was queued
// for it. Counts what it was asked.
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "core/stream/box_scale.h"
#include "core/stream/screen_source.h"

namespace brindle::testing {

class ScriptedScreen final : public stream::ScreenSource {
public:
    explicit ScriptedScreen(stream::RGBAImage picture) : picture_(std::move(picture)) {}

    // Runs before capture number n (from 1) with the picture it will copy.
    void onCapture(std::function<void(int n, stream::RGBAImage& picture)> hook) {
        std::lock_guard lk(mu_);
        hook_ = std::move(hook);
    }
    // The next capture gives `result` instead of the picture.
    void failNext(stream::CaptureResult result) {
        std::lock_guard lk(mu_);
        queued_.push_back(std::move(result));
    }
    int captures() {
        std::lock_guard lk(mu_);
        return captures_;
    }
    int afterInputCaptures() {
        std::lock_guard lk(mu_);
        return afterInput_;
    }

    std::pair<std::int64_t, std::int64_t> screenSize() override {
        std::lock_guard lk(mu_);
        return {picture_.width, picture_.height};
    }

    stream::CaptureResult capture(stream::RGBAImage& frame, std::int64_t widthLimit, std::int64_t heightLimit,
                                  bool afterInput) override {
        std::function<void(int, stream::RGBAImage&)> hook;
        int n;
        {
            std::lock_guard lk(mu_);
            n = ++captures_;
            afterInput_ += afterInput;
            hook = hook_;
        }
        // The hook may stop the loop or raise a kick; it runs without the lock.
        if (hook) hook(n, picture_);
        std::lock_guard lk(mu_);
        if (!queued_.empty()) {
            auto r = std::move(queued_.front());
            queued_.pop_front();
            return r;
        }
        const auto [w, h] = stream::fitSize(picture_.width, picture_.height, widthLimit, heightLimit);
        // Into the frame's own memory when the size is unchanged, as the contract asks.
        if (frame.width != w || frame.height != h) frame.resize(int(w), int(h));
        if (w == picture_.width && h == picture_.height) {
            for (int y = 0; y < picture_.height; ++y)
                std::memcpy(frame.pixels.data() + std::size_t(y) * frame.stride,
                            picture_.pixels.data() + std::size_t(y) * picture_.stride, std::size_t(w) * 4);
        } else {
            scaler_.scale(picture_.view(), frame.pixels.data(), frame.stride, int(w), int(h));
        }
        return stream::CaptureResult::success();
    }

    // The frame loop's capture function over this source.
    std::function<stream::CaptureResult(stream::RGBAImage&, std::int64_t, std::int64_t)> captureFn() {
        return [this](stream::RGBAImage& frame, std::int64_t wl, std::int64_t hl) {
            return capture(frame, wl, hl, false);
        };
    }

private:
    std::mutex mu_;
    stream::RGBAImage picture_;
    stream::BoxScaler scaler_;
    std::function<void(int, stream::RGBAImage&)> hook_;
    std::deque<stream::CaptureResult> queued_;
    int captures_ = 0;
    int afterInput_ = 0;
};

}  // namespace brindle::testing
