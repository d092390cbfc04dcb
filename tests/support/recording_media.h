/*
 * Gathers what its sessions do into one record that a test can wait on. Each session points back
 * to the RecordingMedia that started it and changes its fields under mu, even while being
 * destroyed, so that object must outlive every session. Nothing resets the record: a second
 * session's events follow the first's, and ended stays true once any session is gone.
 */
#pragma once
// Host media that shows no picture and records what reaches the input devices: every event
// applied, how often held input was let go, and whether the session's media ended.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/host/host_media.h"

namespace brindle::testing {

class RecordingMedia : public host::HostMedia {
public:
    struct Session : host::HostSessionMedia {
        RecordingMedia* owner;
        explicit Session(RecordingMedia* o) : owner(o) {}
        ~Session() override {
            std::lock_guard lk(owner->mu);
            owner->ended = true;
            owner->cv.notify_all();
        }
        Status runFrameLoop(host::FrameSink&, OneShot& stop) override {
            stop.waitUntil();
            return ok();
        }
        void applyInput(const protocol::InputEvent& e) override {
            std::lock_guard lk(owner->mu);
            owner->events.push_back(e);
            owner->cv.notify_all();
        }
        // No notify here, since neither wait looks at releases.
        void releaseHeld() override {
            std::lock_guard lk(owner->mu);
            ++owner->releases;
        }
    };
    std::pair<std::int64_t, std::int64_t> screenSize() override { return {1920, 1080}; }
    std::unique_ptr<host::HostSessionMedia> startSession(const protocol::SessionProtocol&) override {
        return std::make_unique<Session>(this);
    }

    // Counts from the start, not from this call: with 3 events recorded, waiting for two more
    // takes waitEvents(5).
    bool waitEvents(std::size_t n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return events.size() >= n; });
    }
    bool waitEnded() {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return ended; });
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<protocol::InputEvent> events;
    int releases = 0;
    bool ended = false;
};

}  // namespace brindle::testing
