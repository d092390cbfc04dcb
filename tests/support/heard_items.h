#pragma once
// What a clipboard's watcher was told, with a wait on it: for the platform clipboards' tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clipboard/clipboard.h"

namespace brindle::testing {

struct HeardItems {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<clipboard::Item> items;
    std::function<void(clipboard::Item)> watcher() {
        return [this](clipboard::Item item) {
            std::lock_guard lk(mu);
            items.push_back(std::move(item));
            cv.notify_all();
        };
    }
    // The `n`-th item heard (from 1), once it was.
    std::optional<clipboard::Item> wait(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lk(mu);
        if (!cv.wait_for(lk, timeout, [&] { return items.size() >= n; })) return std::nullopt;
        return items[n - 1];
    }
};

}  // namespace brindle::testing
