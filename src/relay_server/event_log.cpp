#include "relay_server/event_log.h"

#include <cstdio>

namespace brindle::relay {

EventLog::EventLog(Sink sink) : sink_(std::move(sink)) {}

EventLog::Sink EventLog::standardOutput() {
    return [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
}

void EventLog::write(std::string_view line) {
    {
        // One line at a time, so lines from several threads never interleave.
        std::lock_guard lock(mu_);
        if (sink_) sink_(line);
    }
    changed_.notify_all();
}

void EventLog::notify() {
    // Taking the lock orders this after a waiter's check, so the wake-up cannot be lost.
    { std::lock_guard lock(mu_); }
    changed_.notify_all();
}

bool EventLog::waitUntil(const std::function<bool()>& ready, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    // `ready` reads state that changed before its line was written under mu_, so checking it
    // with mu_ held cannot miss a line.
    return changed_.wait_until(lock, deadline, [&] { return ready(); });
}

}  // namespace brindle::relay
