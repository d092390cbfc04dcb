#pragma once
// Short tasks the UI starts so that nothing it does waits on the network or a child process:
// listening, connecting, disconnecting, closing the engine, the start-up registration. Each
// runs on its own thread and reports back on the UI thread.
#include <QObject>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace brindle::app {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    // Waits for every task still running; its `done` is not called any more.
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs `work` beside the UI thread, then `done` on the thread of `context`. The context
    // must outlive this object (whose destructor waits for the work); a `done` still queued
    // when the context goes away is dropped.
    void run(std::function<void()> work, QObject* context = nullptr, std::function<void()> done = {});

    // Waits for every task started so far (for an orderly shutdown and for tests).
    void waitAll();

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reapLocked();

    std::mutex mu_;
    std::list<Task> tasks_;
};

}  // namespace brindle::app
