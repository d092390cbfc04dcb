#include "core/base/signal.h"

#include <algorithm>
#include <utility>

namespace brindle {

void detail::Waiter::wake() {
    std::lock_guard lk(mu);
    woken = true;
    cv.notify_all();
}

void Waitable::attach(detail::Waiter* w) {
    std::lock_guard lk(mu_);
    waiters_.push_back(w);
}

void Waitable::detach(detail::Waiter* w) {
    std::lock_guard lk(mu_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

void Waitable::wakeAll() {
    for (auto* w : waiters_) w->wake();
}

bool OneShot::set() {
    std::lock_guard lk(mu_);
    if (set_) return false;
    set_ = true;
    wakeAll();
    return true;
}

bool OneShot::isSet() {
    std::lock_guard lk(mu_);
    return set_;
}

bool OneShot::tryTake() { return isSet(); }

bool OneShot::waitUntil(std::optional<Clock::time_point> deadline) {
    return waitAny({this}, deadline) == 0;
}

void OneSlot::raise() {
    std::lock_guard lk(mu_);
    if (pending_) return;
    pending_ = true;
    wakeAll();
}

bool OneSlot::take() {
    std::lock_guard lk(mu_);
    return std::exchange(pending_, false);
}

bool OneSlot::pending() {
    std::lock_guard lk(mu_);
    return pending_;
}

bool OneSlot::tryTake() { return take(); }

int waitAny(std::initializer_list<Waitable*> waitables, std::optional<Clock::time_point> deadline) {
    detail::Waiter waiter;
    for (;;) {
        // Attach before checking so that a signal raised in between still wakes us.
        for (auto* s : waitables) s->attach(&waiter);
        int index = 0;
        int found = -1;
        for (auto* s : waitables) {
            if (s->tryTake()) {
                found = index;
                break;
            }
            ++index;
        }
        if (found < 0) {
            std::unique_lock lk(waiter.mu);
            if (deadline) {
                waiter.cv.wait_until(lk, *deadline, [&] { return waiter.woken; });
            } else {
                waiter.cv.wait(lk, [&] { return waiter.woken; });
            }
            waiter.woken = false;
        }
        for (auto* s : waitables) s->detach(&waiter);
        if (found >= 0) return found;
        if (deadline && Clock::now() >= *deadline) {
            // One last look, so a signal raised at the deadline is not lost.
            index = 0;
            for (auto* s : waitables) {
                if (s->tryTake()) return index;
                ++index;
            }
            return -1;
        }
    }
}

}  // namespace brindle
