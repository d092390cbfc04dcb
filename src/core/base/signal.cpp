/*
 * Blocks a thread until one of several signals is ready, and runs callbacks for waits that cannot
 * use a Waitable. waitAny puts one stack-held Waiter on every signal's list, tests the signals,
 * sleeps until a wake, then detaches and starts over. Each signal guards its state and its waiter
 * list with the same mu_, so a change of state and the wake that announces it cannot be separated.
 * Locks nest from the signal's mu_ to the waiter's mu, so code holding a waiter's mu must not take
 * a signal's.
 */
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

// The caller's mu_ also keeps the pointers valid: a waiter must take that mutex to detach, so it
// cannot leave waitAny's stack during this loop.
void Waitable::wakeAll() {
    for (auto* w : waiters_) w->wake();
}

bool OneShot::set() {
    // Held while the callbacks run, so that a subscription undone meanwhile waits for its own.
    std::lock_guard running(callbackMu_);
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    {
        // Setting the flag and taking the list in one step leaves subscribe two cases only: its
        // callback is in the list taken here, or it sees the flag and runs the callback itself.
        std::lock_guard lk(mu_);
        if (set_) return false;
        set_ = true;
        wakeAll();
        callbacks.swap(callbacks_);
    }
    for (auto& [_, fn] : callbacks) fn();
    return true;
}

OneShot::Subscription OneShot::subscribe(std::function<void()> fn) {
    {
        std::lock_guard lk(mu_);
        if (!set_) {
            callbacks_.emplace_back(++nextID_, std::move(fn));
            return Subscription(this, nextID_);
        }
    }
    // Runs after mu_ is released, and the empty Subscription returned has nothing to undo.
    fn();
    return Subscription();
}

OneShot::Subscription& OneShot::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        reset();
        shot_ = std::exchange(o.shot_, nullptr);
        id_ = o.id_;
    }
    return *this;
}

// Once this returns, the callback is neither running nor going to run, so whatever it captured may
// be destroyed.
void OneShot::Subscription::reset() {
    if (!shot_) return;
    {
        std::lock_guard lk(shot_->mu_);
        std::erase_if(shot_->callbacks_, [&](const auto& c) { return c.first == id_; });
    }
    // A set() that took the callback already runs it: wait until it has.
    { std::lock_guard running(shot_->callbackMu_); }
    shot_ = nullptr;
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

// A wake only means "look again": another thread may take a OneSlot first, and the loop then
// attaches and waits anew.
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
                // Stopping here leaves later signals unconsumed. With slots 1 and 2 both raised,
                // this call takes 1, and 2 stays pending for the next wait.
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
        // The waiter lives in this frame, so it must be off every list before any return.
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
