#pragma once
// Where the host's picture comes from: the real screen (X11, GDI) or a generated pattern.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/stream/image.h"
#include "core/stream/monitors.h"

namespace brindle::stream {

// The capture size for a screen of sw × sh under limits mw × mh: scaled down to fit, keeping
// the aspect ratio, never scaled up; either limit non-positive means no limit at all.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> fitSize(std::int64_t sw, std::int64_t sh, std::int64_t mw,
                                                            std::int64_t mh);

// How one capture went. A temporary failure (the screen was changing size, say) is worth
// trying again at the next frame; a permanent one (the display is gone) ends the stream.
enum class CaptureStatus { success, temporaryFailure, permanentFailure };

class [[nodiscard]] CaptureResult {
public:
    static CaptureResult success() { return CaptureResult(CaptureStatus::success, Error()); }
    // Success, where the picture can differ from the source's previous capture into the same
    // frame only inside `changed` (empty: nowhere).
    static CaptureResult successWithin(std::vector<Rect> changed) {
        CaptureResult r = success();
        r.changed_ = std::move(changed);
        return r;
    }
    static CaptureResult temporary(Error e) { return CaptureResult(CaptureStatus::temporaryFailure, std::move(e)); }
    static CaptureResult permanent(Error e) { return CaptureResult(CaptureStatus::permanentFailure, std::move(e)); }

    CaptureStatus status() const { return status_; }
    bool ok() const { return status_ == CaptureStatus::success; }
    // The cause; empty on success.
    const Error& error() const { return error_; }
    // Where a successful capture may differ from the previous one into the same frame, when
    // the source knows (the display reports its changes); nothing: anywhere.
    const std::optional<std::vector<Rect>>& changed() const { return changed_; }

private:
    CaptureResult(CaptureStatus s, Error e) : status_(s), error_(std::move(e)) {}
    CaptureStatus status_;
    Error error_;
    std::optional<std::vector<Rect>> changed_;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The primary screen in pixels (the primary monitor's size on a desktop of several); zero
    // or negative when there is no display. Safe from any thread and never waits for a capture
    // in progress (it may then give the size that capture found).
    virtual std::pair<std::int64_t, std::int64_t> screenSize() = 0;
    // The desktop's monitors in desktop pixels, the primary marked, in the system's order; and
    // the whole desktop. Safe from any thread, never waits for a capture (a change shows once
    // the source has seen it). A source that knows one screen only reports that, at (0, 0).
    virtual std::vector<Monitor> monitors();
    virtual Rect desktop();
    // The part of the desktop, in desktop pixels, that the captures after this call read;
    // nothing: the primary monitor, which is where every source starts. Set only by whoever
    // runs the captures, between them and never during one: the host's sessions take turns
    // under their frame lock and each sets its own area before each capture. The source clips
    // it to the desktop; an area wholly off the desktop (a monitor that just vanished) reads the
    // primary monitor. A source that knows one screen only ignores it.
    virtual void setCaptureArea(const std::optional<Rect>& area) { (void)area; }
    // Captures the capture area (above) at fitSize(area, limits) into `frame`, which belongs to the
    // caller: it is resized when the size changed and its memory reused otherwise. `frame`
    // holds the picture if and only if the result is success. The picture shows every change
    // made before the call began, except that a source which tells of changes (below) may leave
    // out one it has not told of yet: it shows it from the first capture that begins after the
    // listener was called for it.
    // A source may know `frame` again by its address and read only what changed since its last
    // capture into it (the X11 source does). So between two captures into the same frame the
    // caller must leave it as it is: not write into it, move it or free it; a frame that was
    // changed meanwhile must be handed to capture as another one (a fresh object). A capture
    // after the area changed reads the frame afresh.
    // `afterInput`: input was just injected, so let the display catch up before reading it.
    // Safe from any thread; the source runs one capture at a time.
    virtual CaptureResult capture(RGBAImage& frame, std::int64_t widthLimit, std::int64_t heightLimit,
                                  bool afterInput) = 0;
    // `wake` is called, from a thread of the source, when the screen changed, so that a frame
    // can start at once instead of at the next tick. Sources that cannot tell never call it.
    // Set before the first capture; empty stops the calls.
    virtual void setChangeListener(std::function<void()> wake) { (void)wake; }
};

}  // namespace brindle::stream
