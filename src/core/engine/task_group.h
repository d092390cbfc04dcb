#pragma once
// Background tasks that the engine owns: started detached from the caller, joined when the
// engine goes away, so no thread outlives it.
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace brindle {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { joinAll(); }

    void spawn(std::function<void()> fn) {
        std::lock_guard lk(mu_);
        reapLocked();
        auto it = tasks_.emplace(tasks_.end());
        it->thread = std::thread([this, it, fn = std::move(fn)] {
            fn();
            std::lock_guard lk2(mu_);
            it->done = true;
        });
    }

    // Waits for every task, including tasks started while waiting.
    void joinAll() {
        for (;;) {
            std::list<Task> batch;
            {
                std::lock_guard lk(mu_);
                if (tasks_.empty()) return;
                batch.splice(batch.end(), tasks_);
            }
            for (auto& t : batch)
                if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
                else if (t.thread.joinable()) t.thread.detach();
        }
    }

private:
    struct Task {
        std::thread thread;
        bool done = false;
    };
    void reapLocked() {
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->done) {
                it->thread.join();
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::mutex mu_;
    std::list<Task> tasks_;
};

}  // namespace brindle
