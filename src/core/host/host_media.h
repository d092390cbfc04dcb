#pragma once
// What a host session needs from this PC's screen and input devices. The platform supplies
// the real thing; without one a session shows no picture and drops input.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/host/cursor_feed.h"
#include "core/host/frame_sink.h"
#include "core/protocol/features.h"
#include "core/protocol/input_event.h"
#include "core/protocol/monitor_list.h"

namespace brindle::host {

// One admitted controller's use of the screen and input. Destroying it releases every key
// and button the controller still holds down.
class HostSessionMedia {
public:
    virtual ~HostSessionMedia() = default;
    // Streams the screen into `sink` until `stop` is set or the sink fails. Runs on the
    // session's frame task.
    [[nodiscard]] virtual Status runFrameLoop(FrameSink& sink, OneShot& stop) = 0;
    // Applies one sanitized event at once; called on the session's receive task, in order.
    virtual void applyInput(const protocol::InputEvent& event) = 0;
    // Tells the pointer's shape and the host's own moves through `send` until `stop` is set or
    // a send fails; runs on a task of its own, only on a session with "cursor" on. Media that
    // know no pointer return at once.
    [[nodiscard]] virtual Status runCursorLoop(const CursorSend& send, OneShot& stop) {
        (void)send;
        (void)stop;
        return ok();
    }
    // Lets go of every key and button the controller holds down, as if it released them; never
    // at the same time as applyInput.
    virtual void releaseHeld() {}
    // v2 "monitors": `report` is told the host's monitors from the frame task, at the first
    // capture and after every change. Set before runFrameLoop. Media that knows one screen
    // only may never call it.
    virtual void reportMonitors(std::function<void(std::vector<protocol::MonitorEntry>)> report) { (void)report; }
    // The controller's "monitor": an id from the last report, or "all"; the receive task.
    virtual void chooseMonitor(std::string_view id) { (void)id; }
};

class HostMedia {
public:
    virtual ~HostMedia() = default;
    // Primary screen (monitor) size in pixels. Never waits for a capture in progress.
    virtual std::pair<std::int64_t, std::int64_t> screenSize() = 0;
    // `protocol`: what the session's connection speaks, which decides the picture's forms.
    virtual std::unique_ptr<HostSessionMedia> startSession(const protocol::SessionProtocol& protocol) = 0;
};

}  // namespace brindle::host
