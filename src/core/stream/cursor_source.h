#pragma once
// Where the host's mouse pointer comes from: its shape and where it is. Screen captures leave
// the pointer out, so the controller draws it from this (X11 XFixes, Win32 cursor info).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brindle::stream {

// One pointer shape. Rows top to bottom, each pixel a premultiplied 0xAARRGGBB.
struct CursorImage {
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;  // the pixel that points, inside the image
    std::vector<std::uint32_t> argb;  // width × height
    friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

// `image` cut to what the wire carries: at most 256 on a side, kept around the hot spot, the
// hot spot moved inside, and no colour above its alpha (X takes any pixels a client sets, and
// the wire refuses such a shape). Null for an image without pixels or whose sizes disagree.
[[nodiscard]] std::shared_ptr<const CursorImage> boundedCursor(CursorImage image);

class CursorSource {
public:
    virtual ~CursorSource() = default;
    // The pointer's shape now, within boundedCursor's bounds: the same object for as long as
    // the shape stays, another one once it changed. Null while the system shows no shape this
    // source can read. Safe from any thread; never waits for more than one display request.
    virtual std::shared_ptr<const CursorImage> shape() = 0;
    // Where the pointer's hot spot is, in pixels of the whole primary screen (the space of
    // ScreenSource::screenSize, before any scaling); nothing when it cannot be told. Safe from
    // any thread; one display request. Positions are sampled: there is no listener for them.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> position() = 0;
    // `wake` is called, from a thread of the source, when the shape changed, so the change goes
    // out at once. Sources that cannot tell never call it (their shape is sampled with the
    // position). Empty stops the calls; setting returns only once no call is running.
    virtual void setChangeListener(std::function<void()> wake) { (void)wake; }
};

}  // namespace brindle::stream
