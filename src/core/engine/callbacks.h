#pragma once
// How the engine reports to the user interface. Every callback may run on any engine thread,
// so a receiver must hand the news to its own thread rather than touch windows here.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/stream/remote_frame.h"

namespace brindle {

struct EngineCallbacks {
    // role is "host" for the hosting side; anything else is the controlling side.
    std::function<void(std::string role, std::string text)> Status;
    std::function<void(std::string code, std::chrono::system_clock::time_point expires)> PairCode;
    std::function<void()> TrustedChanged;
    std::function<void(std::shared_ptr<const RemoteFrame> frame)> Frame;
    std::function<void(bool connected, std::string name)> ClientConnection;
};

}  // namespace brindle
