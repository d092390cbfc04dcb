#include "app/state/paint_scheduler.h"

namespace brindle::app {

void PaintScheduler::attach(std::function<bool()> post) {
    std::lock_guard lock(mu_);
    post_ = std::move(post);
}

void PaintScheduler::detach() {
    std::lock_guard lock(mu_);
    post_ = nullptr;
}

void PaintScheduler::scheduleFramePaint() {
    std::lock_guard lock(mu_);
    if (!post_) return;
    int expected = 0;
    if (!pending_.compare_exchange_strong(expected, 1)) return;
    // A request that did not go out must not block every later one.
    if (!post_()) pending_.store(0);
}

}  // namespace brindle::app
