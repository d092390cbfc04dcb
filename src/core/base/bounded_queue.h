#pragma once
// A queue between two threads of a pipeline: push waits while it is full, pop while it is
// empty, and close() releases both for good, so neither side can hang once the other stops.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace brindle {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    // False once closed: the item is dropped.
    bool push(T item) {
        std::unique_lock lk(mu_);
        room_.wait(lk, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }
    // The next item; nothing once closed.
    std::optional<T> pop() {
        std::unique_lock lk(mu_);
        ready_.wait(lk, [&] { return closed_ || !items_.empty(); });
        if (closed_) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }
    // Drops what waits and releases every waiter, now and later.
    void close() {
        std::deque<T> dropped;
        {
            std::lock_guard lk(mu_);
            closed_ = true;
            dropped.swap(items_);
        }
        ready_.notify_all();
        room_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable ready_, room_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace brindle
