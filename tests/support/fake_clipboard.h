#pragma once
// A clipboard for engine tests: what the engine made it own is recorded, and a test plays
// another program's copy with change().
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/clipboard/clipboard.h"

namespace brindle::testing {

class FakeClipboard final : public clipboard::Clipboard {
public:
    void watch(std::function<void(clipboard::Item)> onChange) override {
        std::lock_guard lk(mu_);
        watcher_ = std::move(onChange);
    }
    void own(clipboard::Item item) override {
        std::lock_guard lk(mu_);
        owned_.push_back(std::move(item));
        cv_.notify_all();
    }
    // Another program put `item` on the clipboard.
    void change(const clipboard::Item& item) {
        std::function<void(clipboard::Item)> w;
        {
            std::lock_guard lk(mu_);
            w = watcher_;
        }
        if (w) w(item);
    }
    // True once at least `count` items were owned.
    bool waitOwned(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return owned_.size() >= count; });
    }
    std::vector<clipboard::Item> owned() {
        std::lock_guard lk(mu_);
        return owned_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::function<void(clipboard::Item)> watcher_;
    std::vector<clipboard::Item> owned_;
};

}  // namespace brindle::testing
