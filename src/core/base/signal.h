#pragma once
// Signals that can be waited on together: "wait for the first of a kick, the closed signal,
// a stop and a deadline" without polling.
//
// OneShot: set once, seen by every waiter for ever after.
// OneSlot: a pending bit; raising a raised slot changes nothing, and one wait consumes it.
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace brindle {

using Clock = std::chrono::steady_clock;

namespace detail {
struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    void wake();
};
}  // namespace detail

class Waitable {
public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable() = default;

protected:
    friend int waitAny(std::initializer_list<Waitable*>, std::optional<Clock::time_point>);
    // Takes the signal if it is ready (a OneSlot is consumed, a OneShot is not).
    virtual bool tryTake() = 0;
    void attach(detail::Waiter* w);
    void detach(detail::Waiter* w);
    void wakeAll();  // caller holds mu_
    std::mutex mu_;

private:
    std::vector<detail::Waiter*> waiters_;
};

class OneShot final : public Waitable {
public:
    // Returns true for the call that actually set it.
    bool set();
    bool isSet();
    // True when set before the deadline.
    bool waitUntil(std::optional<Clock::time_point> deadline = std::nullopt);

    // Runs `fn` once when the signal is set (at once, on this thread, if it is already set),
    // for waits that are not on Waitables: a socket's poll, a stream to close. `fn` must not
    // block and must not touch this signal. Undone when the subscription goes.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& o) noexcept : shot_(std::exchange(o.shot_, nullptr)), id_(o.id_) {}
        Subscription& operator=(Subscription&& o) noexcept;
        ~Subscription() { reset(); }
        void reset();

    private:
        friend class OneShot;
        Subscription(OneShot* s, std::uint64_t id) : shot_(s), id_(id) {}
        OneShot* shot_ = nullptr;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription subscribe(std::function<void()> fn);

protected:
    bool tryTake() override;

private:
    bool set_ = false;
    std::mutex callbackMu_;
    std::uint64_t nextID_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
};

class OneSlot final : public Waitable {
public:
    // Never blocks.
    void raise();
    // Consumes the pending bit without waiting.
    bool take();
    bool pending();

protected:
    bool tryTake() override;

private:
    bool pending_ = false;
};

// Waits for the first ready signal and returns its index in `waitables`, or -1 when the deadline
// passed first. When several are ready the earliest in the list wins.
int waitAny(std::initializer_list<Waitable*> waitables,
            std::optional<Clock::time_point> deadline = std::nullopt);

}  // namespace brindle
