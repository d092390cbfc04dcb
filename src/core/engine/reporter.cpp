/*
 * Passes events and frames to the front end's callbacks on the calling thread; an empty callback
 * means the event or frame is dropped.
 */
#include "core/engine/reporter.h"

namespace brindle::engine {

void Reporter::event(EngineEvent e) const {
    if (cb_.Event) cb_.Event(std::move(e));
}

void Reporter::frame(std::shared_ptr<const stream::RemoteFrame> frame) const {
    if (cb_.Frame) cb_.Frame(std::move(frame));
}

void Reporter::pairCode(const std::string& display, std::chrono::system_clock::time_point expires) const {
    event(PairCodeIssued{display, expires, "One-time password: " + display});
}

}  // namespace brindle::engine
