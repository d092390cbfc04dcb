#pragma once
// Background tasks that an owner starts and joins when it goes away, so no thread outlives
// it. The owner must not be destroyed from one of its own tasks: ask runningOnTask() first.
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
        it->id = it->thread.get_id();
    }

    // True when the caller is one of this group's tasks.
    bool runningOnTask() {
        std::lock_guard lk(mu_);
        const auto me = std::this_thread::get_id();
        for (const auto& t : tasks_)
            if (t.id == me && !t.done) return true;
        return false;
    }

    // Waits for every task, including tasks started while waiting. Called from one of the
    // tasks it would wait for itself; the owner refuses that first.
    void joinAll() {
        for (;;) {
            std::list<Task> batch;
            {
                std::lock_guard lk(mu_);
                if (tasks_.empty()) return;
                batch.splice(batch.end(), tasks_);
            }
            for (auto& t : batch)
                if (t.thread.joinable()) t.thread.join();
        }
    }

private:
    struct Task {
        std::thread thread;
        std::thread::id id;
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
