#pragma once
// Whether one host session's controller may control this PC or only watch ("control",
// docs/PROTOCOL.md). The host decides at every protocol version: input of a watching
// controller is dropped before it reaches the injector, and a change applies to the running
// session at once. A v2 controller that named "control" is told the decision at the start and
// on every change.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/host/host_media.h"
#include "core/protocol/features.h"
#include "core/protocol/input_event.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

// How long telling the controller may wait behind a slow link.
inline constexpr Clock::duration kControlSendWait = std::chrono::seconds(2);

// Input events dropped by all sessions of a host, which a caller can wait for.
class DropCount {
public:
    std::uint64_t value() const { return n_.load(); }
    void add();
    // True once at least `count` events were dropped; false at the deadline.
    [[nodiscard]] bool waitAtLeast(std::uint64_t count, Clock::time_point deadline);

private:
    std::atomic<std::uint64_t> n_{0};
    std::mutex mu_;
    std::condition_variable grew_;
};

class SessionControl {
public:
    // `onFirstDrop` runs once per session, on the receive task, when the first event is
    // dropped; `dropped` counts every dropped event (shared by all sessions of the host).
    SessionControl(bool allowed, std::function<void()> onFirstDrop, DropCount& dropped);

    bool allowed() const { return allowed_.load(); }
    // Called by the session around its media's life; input goes to `media` while attached.
    void attach(host::HostSessionMedia* media);
    void detach();
    // Applies a sanitized event, or drops and counts it while the controller may only watch.
    void apply(const protocol::InputEvent& event);
    // True when it changed. Taking control away lets go of what the controller holds down.
    bool setAllowed(bool allowed);
    // Tells the controller the current decision when the session speaks "control"; the last
    // message sent always carries the latest decision.
    void announce(transport::FramedConn& conn, const protocol::SessionProtocol& protocol);

private:
    std::atomic<bool> allowed_;
    std::function<void()> onFirstDrop_;
    DropCount& dropped_;
    bool told_ = false;  // under mu_
    std::mutex mu_;      // orders input against a change and the media's end
    host::HostSessionMedia* media_ = nullptr;
    std::mutex announceMu_;
};

// {"type": "control", "mayControl": …}
[[nodiscard]] protocol::WireMessage controlMessage(bool mayControl);

}  // namespace brindle::engine
