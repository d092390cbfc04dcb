#pragma once
// The host's side of the v2 feature "cursor": what one session tells the controller of the
// pointer. A new shape goes out as a shape payload under the next id; a shape the controller
// still holds (one of the last kCursorCacheSize payloads sent) as a "cursor" message naming
// its id. Positions go out when the pointer moved and not to where the controller put it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/base/signal.h"
#include "core/input/pointer_state.h"
#include "core/protocol/wire_message.h"
#include "core/stream/cursor_source.h"

namespace brindle::host {

// How often the pointer's position (and a shape no listener tells of) is looked at.
inline constexpr auto kCursorSample = std::chrono::milliseconds(33);

using Point = std::pair<std::int64_t, std::int64_t>;

class CursorFeed {
public:
    // What to send for the shape now: nothing when it is the one shown already (by object or
    // by content) or null.
    std::optional<protocol::WireMessage> shape(const std::shared_ptr<const stream::CursorImage>& image);
    // What to send for the pointer seen at `screenAt` (pixels of a `screen`-sized screen) on a
    // picture of `picture` pixels: a "cursor" message with the position in the picture's pixels
    // when it differs from the previous sample (the first one counts: a session starts by
    // showing where the pointer is) and is not within rounding of `injected`, the last place
    // the controller moved the pointer to (its 10000 × 10000 space), if any.
    std::optional<protocol::WireMessage> position(Point screenAt, Point screen, Point picture,
                                                  std::optional<Point> injected);

private:
    struct Sent {
        int id;
        std::shared_ptr<const stream::CursorImage> image;
    };
    std::deque<Sent> held_;  // what the controller holds, oldest first
    std::shared_ptr<const stream::CursorImage> current_;
    int lastID_ = 0;
    std::optional<Point> lastSample_;
};

// Sends the pointer's shape and the host's own moves through `send` until `stop` is set or a
// send fails (that error; the closed one once stopped). `captured` gives the desktop area the
// latest picture shows (the chosen monitor) and `pictureSize` that picture's size (none yet:
// positions wait for one); `injected` the controller's last pointer position in that area's
// 10000 space, if it moved one. `wake` is raised by the source's listener.
using CursorSend = std::function<Status(const protocol::WireMessage&)>;
[[nodiscard]] Status runCursorLoop(const CursorSend& send, OneShot& stop, OneSlot& wake, stream::CursorSource& source,
                                   const std::function<Rect()>& captured, const std::function<Point()>& pictureSize,
                                   const std::function<std::optional<Point>()>& injected);

}  // namespace brindle::host
