#pragma once
// The controller's outgoing input: one queue, thinned mouse moves, one worker that sends in
// order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/base/rect.h"
#include "core/input/sanitize.h"

namespace brindle::input {

class InputQueue {
public:
    explicit InputQueue(std::size_t limit = 1024) : limit_(limit) {}

    // Consecutive moves collapse at the tail; above the limit every move but the newest is
    // dropped, while buttons, keys and wheel turns all stay, in order.
    void push(const InputEvent& event);
    // The oldest event; waits while empty; nothing once closed and empty.
    std::optional<InputEvent> pop();
    void close();
    std::size_t size();

private:
    void dropStaleMovesLocked();
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<InputEvent> pending_;
    bool closed_ = false;
    std::size_t limit_;
};

bool isPointerMove(const InputEvent& e);

// Sends every event in queue order, one at a time; ends when the queue is closed and empty.
// The handler's failures are ignored (a broken session notices on its own).
void runInputWorker(InputQueue& queue, const std::function<void(const InputEvent&)>& handler);

// Maps a point of the view window to the 10000 × 10000 remote space, given the rectangle the
// picture was drawn in; nothing when the point lies outside it (the letterbox bars).
std::optional<std::pair<std::int64_t, std::int64_t>> viewToRemote(std::int64_t x, std::int64_t y, const Rect& image);

// Thins unforced moves to one per 4 ms and queues them. Used on the UI thread only.
class MouseMoveQueuer {
public:
    explicit MouseMoveQueuer(InputQueue& queue) : queue_(queue) {}
    // The remote position queued, or nothing when no move was queued. `hasPicture` and
    // `image` come from the frame state under its lock.
    std::optional<std::pair<std::int64_t, std::int64_t>> queueMouseMove(std::int64_t x, std::int64_t y, bool force,
                                                                        bool hasPicture, const Rect& image,
                                                                        std::chrono::steady_clock::time_point now =
                                                                            std::chrono::steady_clock::now());

private:
    InputQueue& queue_;
    std::optional<std::chrono::steady_clock::time_point> lastMove_;
};

}  // namespace brindle::input
