#pragma once
// How the engine reports to the front ends: its news as typed events, and the pictures. Both
// may run on any engine thread and never while the engine holds a lock, so a receiver must
// hand the news to its own thread rather than touch windows here. An absent callback is
// simply not called.
#include <functional>
#include <memory>

#include "core/engine/events.h"
#include "core/stream/remote_frame.h"

namespace brindle::engine {

struct EngineCallbacks {
    std::function<void(const EngineEvent& event)> Event;
    std::function<void(std::shared_ptr<const stream::RemoteFrame> frame)> Frame;
};

}  // namespace brindle::engine
