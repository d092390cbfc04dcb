#pragma once
// The host's frame pipeline: capture at most 60 times a second, find what changed, encode it
// as a whole frame, twelve strips or batches of tiles nearest the remote pointer first, and
// offer the parts to the connection; adapt quality and capture size to how fast parts leave.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/base/signal.h"
#include "core/host/capture_coordinator.h"
#include "core/host/frame_sink.h"
#include "core/input/pointer_state.h"
#include "core/stream/image.h"
#include "core/stream/screen_source.h"

namespace brindle::host {

inline constexpr auto kFrameInterval = std::chrono::nanoseconds(16'666'666);
inline constexpr auto kQueueDrainWait = std::chrono::seconds(2);
inline constexpr auto kRecaptureWindow = std::chrono::milliseconds(40);
inline constexpr auto kRecapturePoll = std::chrono::milliseconds(4);
inline constexpr auto kFullRefreshEvery = std::chrono::seconds(2);
inline constexpr auto kFullRefreshMaxWrite = std::chrono::milliseconds(40);
inline constexpr double kStripFraction = 0.4;
inline constexpr std::size_t kStripMaxRects = 256;
inline constexpr int kStripCount = 12;

// Quality and capture size follow the duration of the last part write.
struct StreamAdapt {
    std::int64_t quality = 85;
    std::int64_t widthLimit = 1920;
    std::int64_t heightLimit = 1080;
    void note(std::int64_t lastWriteNs, std::int64_t bytesOffered);
};

using stream::RGBAImage;

// The picture source: captures into the caller's frame at (width limit, height limit).
using CaptureFn = std::function<stream::CaptureResult(RGBAImage& frame, std::int64_t widthLimit,
                                                      std::int64_t heightLimit)>;
// Receives each part: payload, the region it covers, whether it belongs to a full refresh.
using PartEmitter = std::function<Status(std::shared_ptr<const Bytes> payload, const Rect& rect, bool fullRefresh)>;

// --- geometry helpers ---
std::vector<Rect> stripRects(std::int64_t width, std::int64_t height, std::int64_t n);
std::vector<Rect> clipRects(const std::vector<Rect>& rects, const Rect& bounds);
Rect boundsOf(const std::vector<Rect>& rects);
std::int64_t rectFocusDist(const Rect& r, std::int64_t fx, std::int64_t fy);
void sortRectsByFocus(std::vector<Rect>& rects, std::int64_t fx, std::int64_t fy);
// `base` then `extra`, without empty rectangles or exact repeats, first occurrences kept.
std::vector<Rect> unionRects(std::vector<Rect> base, const std::vector<Rect>& extra);
double tileDirtyFraction(const std::vector<Rect>& rects, std::int64_t width, std::int64_t height);

// Batch sizes of tile mode: 1, 2, 4, 8, 16, 16, …
std::size_t tileBatchSize(std::size_t index);

// Encodes the parts of one frame and hands them to `emitPart` in sending order. `dirty`, when
// given, is dirtyTiles(previous, image) already computed by the caller.
[[nodiscard]] Status forEachStreamPart(const RGBAImage* image, const std::optional<RGBAImage>& previous, std::int64_t quality,
                         bool full, const std::vector<Rect>& extra, const input::PointerState& pointer,
                         const PartEmitter& emitPart,
                         const std::vector<Rect>* dirty = nullptr);

// The state one pipeline keeps from frame to frame.
struct PipelineState {
    RGBAImage current;  // the frame being captured; its memory is reused
    std::optional<RGBAImage> previous;
    std::optional<Clock::time_point> lastFullRefresh;
    // Since the last whole frame (or full set of strips): whether any other part went out, and
    // the quality it was sent at. An unchanged screen is not sent again at the same quality.
    bool changedSinceFull = true;
    std::int64_t fullQuality = 0;
    StreamAdapt adapt;
    bool kicked = false;
    std::vector<Rect> owed;  // regions dropped unsent before a frame that was skipped
    // The size of the last whole frame offered while it may still wait in the queue, and of the
    // last one known to have left it: the controller can only apply strips and tiles on top of
    // a whole frame of the same size.
    std::optional<std::pair<int, int>> wholeQueued;
    std::optional<std::pair<int, int>> wholeDelivered;
};

// Decides what to send for `image` and offers it; returns the bytes offered (0 when nothing
// changed). The periodic whole frame of a fast link is skipped while nothing changed since the
// last one and it would not be sent at a higher quality: the controller holds that picture.
// `changed`, when known, bounds where `image` can differ from the previous capture (and so from
// state.previous): only tiles meeting it are compared.
[[nodiscard]] Result<std::int64_t> streamHostFrameResend(FrameSink& sink, const RGBAImage& image,
                                                         PipelineState& state, const std::vector<Rect>& extra,
                                                         const input::PointerState& pointer,
                                                         Clock::time_point now = Clock::now(),
                                                         const std::optional<std::vector<Rect>>& changed = std::nullopt);

// Runs until `done` is set (the closed-connection error), the sink fails (its error) or a
// capture fails for good (that error). A capture that fails for the moment skips one frame.
[[nodiscard]] Status runHostFrameLoop(FrameSink& sink, OneShot& done, const CaptureFn& capture,
                                      CaptureCoordinator& coordinator, const input::PointerState& pointer);

}  // namespace brindle::host
