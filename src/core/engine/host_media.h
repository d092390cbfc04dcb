#pragma once
// What a host session needs from this PC's screen and input devices. The platform supplies
// the real thing; without one a session shows no picture and drops input.
#include <cstdint>
#include <memory>
#include <utility>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/input/input_event.h"

namespace brindle {

namespace transport {
class FramedConn;
}

// One admitted controller's use of the screen and input. Destroying it releases every key
// and button the controller still holds down.
class HostSessionMedia {
public:
    virtual ~HostSessionMedia() = default;
    // Streams the screen on `conn` until `stop` is set or the connection fails. Runs on the
    // session's frame task.
    virtual Status runFrameLoop(transport::FramedConn& conn, OneShot& stop) = 0;
    // Applies one sanitized event at once; called on the session's receive task, in order.
    virtual void applyInput(const InputEvent& event) = 0;
};

class HostMedia {
public:
    virtual ~HostMedia() = default;
    // Primary screen size in pixels.
    virtual std::pair<std::int64_t, std::int64_t> screenSize() = 0;
    virtual std::unique_ptr<HostSessionMedia> startSession() = 0;
};

}  // namespace brindle
