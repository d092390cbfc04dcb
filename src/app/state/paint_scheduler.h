#pragma once
// Coalesces repaint requests of the remote view: however fast frames arrive, at most one
// request is outstanding, and a paint that raced with a new frame asks for exactly one more.
#include <atomic>
#include <functional>
#include <mutex>

namespace brindle::app {

class PaintScheduler {
public:
    // `post` asks the view (on its thread) to paint now and says whether the request went out.
    void attach(std::function<bool()> post);
    // Returns only when no request is being posted.
    void detach();

    // Any thread.
    void scheduleFramePaint();
    // The view's thread, after each paint.
    void painted() { pending_.store(0); }
    bool pending() const { return pending_.load() != 0; }

private:
    std::atomic<int> pending_{0};
    std::mutex mu_;
    std::function<bool()> post_;
};

}  // namespace brindle::app
