#pragma once
// A pointer that plays a script: the test sets its shape (the listener hears of it, as a
// display's change report) and where it is.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/stream/cursor_source.h"

namespace brindle::testing {

class ScriptedCursor final : public stream::CursorSource {
public:
    void setShape(std::shared_ptr<const stream::CursorImage> shape) {
        std::function<void()> wake;
        {
            std::lock_guard lk(mu_);
            shape_ = std::move(shape);
            wake = wake_;
        }
        if (wake) wake();
    }
    void setPosition(std::int64_t x, std::int64_t y) {
        std::lock_guard lk(mu_);
        position_ = std::pair{x, y};
    }

    // How often the shape or position was asked for.
    int reads() {
        std::lock_guard lk(mu_);
        return reads_;
    }

    std::shared_ptr<const stream::CursorImage> shape() override {
        std::lock_guard lk(mu_);
        ++reads_;
        return shape_;
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> position() override {
        std::lock_guard lk(mu_);
        ++reads_;
        return position_;
    }
    void setChangeListener(std::function<void()> wake) override {
        std::lock_guard lk(mu_);
        wake_ = std::move(wake);
    }

private:
    std::mutex mu_;
    std::shared_ptr<const stream::CursorImage> shape_;
    std::optional<std::pair<std::int64_t, std::int64_t>> position_;
    std::function<void()> wake_;
    int reads_ = 0;
};

// A w × h shape of one colour with its hot spot at (hotX, hotY).
inline std::shared_ptr<const stream::CursorImage> solidCursor(int w, int h, int hotX, int hotY, std::uint32_t argb) {
    auto c = std::make_shared<stream::CursorImage>();
    c->width = w;
    c->height = h;
    c->hotX = hotX;
    c->hotY = hotY;
    c->argb.assign(std::size_t(w) * h, argb);
    return c;
}

}  // namespace brindle::testing
