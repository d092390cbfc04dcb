#pragma once
// Where the host's picture comes from: the real screen (X11, GDI) or a generated pattern.
#include <cstdint>
#include <utility>

#include "core/base/error.h"
#include "core/stream/image.h"

namespace brindle {

// The capture size for a screen of sw × sh under limits mw × mh: scaled down to fit, keeping
// the aspect ratio, never scaled up; non-positive limits mean no limit.
std::pair<std::int64_t, std::int64_t> fitSize(std::int64_t sw, std::int64_t sh, std::int64_t mw, std::int64_t mh);

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The primary screen in pixels; zero or negative when there is no display.
    virtual std::pair<std::int64_t, std::int64_t> screenSize() = 0;
    // Captures the primary screen at fitSize(screen, limits). The image belongs to the source
    // and is overwritten by the next capture. `afterInput`: input was just injected, so let
    // the display catch up before reading it. Not safe to call concurrently.
    virtual Result<const RGBAImage*> capture(std::int64_t widthLimit, std::int64_t heightLimit, bool afterInput) = 0;
};

}  // namespace brindle
