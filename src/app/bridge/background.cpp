/*
 * Gives each task its own thread and keeps it in a list under one mutex; finished entries go at
 * the next run, the rest are joined by waitAll.
 */
#include "app/bridge/background.h"

#include <QMetaObject>

namespace brindle::app {

BackgroundTasks::~BackgroundTasks() { waitAll(); }

void BackgroundTasks::reapLocked() {
    // Erasing a Task joins its thread under mu_; the flag is set after the work, so that join is
    // short.
    tasks_.remove_if([](const Task& t) { return t.finished->load(); });
}

void BackgroundTasks::run(std::function<void()> work, QObject* context, std::function<void()> done) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu_);
    reapLocked();
    tasks_.push_back(Task{std::jthread([work = std::move(work), done = std::move(done), context, finished] {
                              work();
                              if (done && context) QMetaObject::invokeMethod(context, done, Qt::QueuedConnection);
                              finished->store(true);
                          }),
                          finished});
}

void BackgroundTasks::waitAll() {
    std::list<Task> running;
    {
        std::lock_guard lock(mu_);
        // Swapped out so the joins happen without mu_ held.
        running.swap(tasks_);
    }
    running.clear();  // joins
}

}  // namespace brindle::app
