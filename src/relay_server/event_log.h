#pragma once
// The relay's event lines ("relay: ..."): each written whole and flushed, from any thread.
// Waiters can block until a condition over the relay's state holds; the condition is
// checked again after every line, because every change of state is followed by its line.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace brindle::relay {

class EventLog {
public:
    // Receives each line without its line feed.
    using Sink = std::function<void(std::string_view line)>;

    explicit EventLog(Sink sink);
    // Writes to standard output, flushing after every line.
    static Sink standardOutput();

    // `line` must never hold a token, a signature or a nonce.
    void write(std::string_view line);

    // Wakes waiters after a change that has no line of its own.
    void notify();

    // Blocks until `ready()` holds or `deadline` passes; returns the last answer of `ready`.
    bool waitUntil(const std::function<bool()>& ready, std::chrono::steady_clock::time_point deadline);

private:
    Sink sink_;
    std::mutex mu_;
    std::condition_variable changed_;
};

}  // namespace brindle::relay
