/*
 * Carries input from the threads that push it to the worker that sends it. queueMouseMove thins
 * and maps moves before pushing them, and runInputWorker pops events one by one for its handler.
 * mu_ guards the queue and the closed flag; after close, new events are ignored but those already
 * queued are still handed out.
 */
#include "core/input/input_queue.h"

#include <algorithm>

namespace brindle::input {

bool isPointerMove(const InputEvent& e) { return e.Kind == InputKind::move; }

void InputQueue::push(const InputEvent& event) {
    {
        std::lock_guard lk(mu_);
        if (closed_) return;
        if (isPointerMove(event) && !pending_.empty() && isPointerMove(pending_.back())) {
            // Only the tail is replaced, so a move never crosses a click: move A, move B, button,
            // move C leaves B, button, C.
            pending_.back() = event;
        } else {
            pending_.push_back(event);
            if (pending_.size() > limit_) dropStaleMovesLocked();
        }
    }
    wake_.notify_one();
}

// The caller must hold mu_. For example move 1, button down, move 2, button up, move 3 becomes
// button down, button up, move 3.
void InputQueue::dropStaleMovesLocked() {
    auto last = std::find_if(pending_.rbegin(), pending_.rend(), isPointerMove);
    if (last == pending_.rend()) return;  // nothing to thin: the queue may outgrow its limit
    const InputEvent* keep = &*last;
    std::deque<InputEvent> kept;
    // The kept move is known by its address, because an equal position may occur twice. Moving
    // elements out leaves them in place, so the pointer stays valid until the swap.
    for (auto& e : pending_)
        if (!isPointerMove(e) || &e == keep) kept.push_back(std::move(e));
    pending_.swap(kept);
}

std::optional<InputEvent> InputQueue::pop() {
    std::unique_lock lk(mu_);
    // The condition is tested again on each wake-up, so a spurious one does no harm.
    wake_.wait(lk, [&] { return !pending_.empty() || closed_; });
    // Empty here means closed as well, which ends the worker's loop.
    if (pending_.empty()) return std::nullopt;
    InputEvent e = std::move(pending_.front());
    pending_.pop_front();
    return e;
}

void InputQueue::close() {
    {
        std::lock_guard lk(mu_);
        closed_ = true;
    }
    wake_.notify_all();
}

std::size_t InputQueue::size() {
    std::lock_guard lk(mu_);
    return pending_.size();
}

void runInputWorker(InputQueue& queue, const std::function<void(const InputEvent&)>& handler) {
    while (auto e = queue.pop())
        if (handler) handler(*e);
}

std::optional<std::pair<std::int64_t, std::int64_t>> viewToRemote(std::int64_t x, std::int64_t y, const Rect& r) {
    // An empty rectangle would mean a division by zero below.
    if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return std::nullopt;
    // In a picture 1920 wide starting at 0, x 960 gives 5000 and x 1919 gives 9994.
    std::int64_t rx = (x - r.left) * 10000 / (r.right - r.left);
    std::int64_t ry = (y - r.top) * 10000 / (r.bottom - r.top);
    return std::make_pair(std::clamp<std::int64_t>(rx, 0, 9999), std::clamp<std::int64_t>(ry, 0, 9999));
}

std::optional<std::pair<std::int64_t, std::int64_t>> MouseMoveQueuer::queueMouseMove(
    std::int64_t x, std::int64_t y, bool force, bool hasPicture, const Rect& image,
    std::chrono::steady_clock::time_point now) {
    // After a move queued at 0 ms, one at 3 ms is dropped and one at 4 ms passes.
    if (!force && lastMove_ && now - *lastMove_ < std::chrono::milliseconds(4)) return std::nullopt;
    if (!hasPicture) return std::nullopt;
    auto remote = viewToRemote(x, y, image);
    if (!remote) return std::nullopt;
    queue_.push(InputEvent{InputKind::move, remote->first, remote->second});
    // Set only when a move was queued, so points outside the picture do not delay the next valid
    // one. Forced moves restart the interval too.
    lastMove_ = now;
    return remote;
}

}  // namespace brindle::input
