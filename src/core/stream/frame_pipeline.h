#pragma once
// The host's frame pipeline: capture at most 60 times a second, find what changed, encode it
// as a whole frame, twelve strips or batches of tiles nearest the remote pointer first, and
// offer the parts to the connection; adapt quality and capture size to how fast parts leave.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/base/signal.h"
#include "core/input/host_shared.h"
#include "core/stream/image.h"
#include "core/transport/framed_conn.h"

namespace brindle {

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

// What the pipeline needs of the connection; FramedConn in production.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual std::size_t pendingCount() = 0;
    virtual std::pair<bool, bool> waitDrainOrKick(OneShot& done, OneSlot& kick, Clock::duration timeout) = 0;
    virtual transport::DroppedParts takePending() = 0;
    virtual Status offerCapture(std::shared_ptr<const Bytes> part, Rect rect, bool fullRefresh) = 0;
    virtual std::optional<Error> err() = 0;
    virtual Clock::duration lastWrite() = 0;
};

class FramedConnSink final : public FrameSink {
public:
    explicit FramedConnSink(transport::FramedConn& conn) : conn_(conn) {}
    std::size_t pendingCount() override { return conn_.pendingCount(); }
    std::pair<bool, bool> waitDrainOrKick(OneShot& done, OneSlot& kick, Clock::duration timeout) override {
        return conn_.waitDrainOrKick(done, kick, timeout);
    }
    transport::DroppedParts takePending() override { return conn_.takePending(); }
    Status offerCapture(std::shared_ptr<const Bytes> part, Rect rect, bool fullRefresh) override {
        return conn_.offerCapture({std::move(part)}, {rect}, {fullRefresh});
    }
    std::optional<Error> err() override { return conn_.err(); }
    Clock::duration lastWrite() override { return conn_.lastWrite(); }

private:
    transport::FramedConn& conn_;
};

// The image source: (width limit, height limit) → an image that stays valid until the next call.
using CaptureFn = std::function<Result<const RGBAImage*>(std::int64_t widthLimit, std::int64_t heightLimit)>;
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
Status forEachStreamPart(const RGBAImage* image, const std::optional<RGBAImage>& previous, std::int64_t quality,
                         bool full, const std::vector<Rect>& extra, HostShared& shared, const PartEmitter& emitPart,
                         const std::vector<Rect>* dirty = nullptr);

// The state one pipeline keeps from frame to frame.
struct PipelineState {
    std::optional<RGBAImage> previous;
    std::optional<Clock::time_point> lastFullRefresh;
    StreamAdapt adapt;
    bool kicked = false;
};

// Decides what to send for `image` and offers it; returns the bytes offered (0 when nothing
// changed).
Result<std::int64_t> streamHostFrameResend(FrameSink& sink, const RGBAImage& image, PipelineState& state,
                                           const std::vector<Rect>& extra, HostShared& shared,
                                           Clock::time_point now = Clock::now());

// Runs until `done` is set (the closed-connection error) or something fails (that error).
Status runHostFrameLoop(FrameSink& sink, OneShot& done, const CaptureFn& capture, HostShared& shared);

}  // namespace brindle
