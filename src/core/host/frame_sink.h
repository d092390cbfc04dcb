#pragma once
// Where a host frame loop puts its parts: the session's connection, seen only through what
// the loop needs of it. The engine adapts its framed connection to this.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/base/signal.h"

namespace brindle::host {

// Queued parts that the sink dropped unsent.
struct DroppedRegions {
    std::vector<Rect> rects;   // the regions of every offer that lost a part
    bool wholeFrame = false;   // a dropped part was a whole-frame picture
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Parts queued and not yet being written.
    virtual std::size_t pendingCount() = 0;
    // Waits until the queue is empty, `kick` is raised or `timeout` passed. Returns (kicked,
    // ok); ok is false once the sink failed or `done` is set.
    virtual std::pair<bool, bool> waitDrainOrKick(OneShot& done, OneSlot& kick, Clock::duration timeout) = 0;
    virtual DroppedRegions takePending() = 0;
    // Queues one part without copying it: the region it covers, and whether it belongs to a
    // whole-screen picture.
    [[nodiscard]] virtual Status offerCapture(std::shared_ptr<const Bytes> part, Rect rect, bool fullRefresh) = 0;
    // The error that ended the sink, if any.
    virtual std::optional<Error> err() = 0;
    // How long the latest part write took.
    virtual Clock::duration lastWrite() = 0;
    // A frame's pictures were just offered, at this JPEG quality: for whoever reports the
    // stream's rate and quality to the peer.
    virtual void noteFrame(std::int64_t quality) { (void)quality; }
};

}  // namespace brindle::host
