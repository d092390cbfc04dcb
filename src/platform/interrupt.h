#pragma once
// Ctrl+C and termination requests for the command-line front end.
#include <functional>
#include <memory>

namespace brindle::platform {

// Calls `onInterrupt` on a thread of its own for every Ctrl+C or termination request while it
// exists. Create at most one.
class InterruptWatcher {
public:
    explicit InterruptWatcher(std::function<void()> onInterrupt);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brindle::platform
