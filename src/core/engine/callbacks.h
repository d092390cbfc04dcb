#pragma once
// How the engine reports to the front ends. Every callback may run on any engine thread and
// never while the engine holds a lock, so a receiver must hand the news to its own thread
// rather than touch windows here. An absent callback is simply not called.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/events.h"
#include "core/stream/remote_frame.h"

namespace brindle::engine {

struct EngineCallbacks {
    // role is "host" for the hosting side and "client" for the controlling side.
    std::function<void(std::string role, std::string text)> Status;
    std::function<void(std::string code, std::chrono::system_clock::time_point expires)> PairCode;
    std::function<void()> TrustedChanged;
    std::function<void(std::shared_ptr<const stream::RemoteFrame> frame)> Frame;
    std::function<void(bool connected, std::string name)> ClientConnection;
    // What each status line means, and diagnostics; called right after Status.
    std::function<void(const EngineEvent& event)> Event;
};

}  // namespace brindle::engine
