#pragma once
// One admitted controller on the host: its screen stream on a task of its own, and its input
// applied on the calling task in arrival order.
#include <functional>
#include <memory>

#include "core/base/error.h"
#include "core/base/task_group.h"
#include "core/engine/session_clipboard.h"
#include "core/engine/session_control.h"
#include "core/engine/session_files.h"
#include "core/engine/session_liveness.h"
#include "core/host/host_media.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

// Messages may be this long once the controller is admitted.
inline constexpr std::size_t kSessionMessageLimit = 8 * 1024 * 1024;

// Runs the session until the controller disconnects, the connection fails or someone closes
// `conn`; closes `conn` before it returns. `media` may be null (no picture, input dropped).
// `onCaptureFailed` is told when the screen stream ended with an error of its own. With "ping"
// on, a ping goes out every `pingInterval`. Input passes through `control`, which may drop it;
// without one every input is applied. `clipboard`, when given, takes the "clipboard" messages;
// file messages go to `files` (none: dropped).
void runHostSession(const std::shared_ptr<transport::FramedConn>& conn, const protocol::SessionProtocol& protocol,
                    host::HostMedia* media, TaskGroup& tasks, std::function<void(const Error&)> onCaptureFailed,
                    SessionControl* control = nullptr, Clock::duration pingInterval = kPingInterval,
                    SessionClipboard* clipboard = nullptr, FilesLink* files = nullptr);

}  // namespace brindle::engine
