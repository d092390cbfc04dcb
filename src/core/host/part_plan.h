#pragma once
// Which parts one frame goes out as: a whole frame, twelve strips, or batches of tiles nearest
// the remote pointer first, and the rectangle arithmetic of that choice.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/base/signal.h"
#include "core/host/exactness.h"
#include "core/input/pointer_state.h"
#include "core/stream/image.h"

namespace brindle::host {

inline constexpr double kStripFraction = 0.4;
inline constexpr std::size_t kStripMaxRects = 256;
inline constexpr int kStripCount = 12;

using stream::RGBAImage;

// Receives each part: payload, the region it covers, whether it belongs to a full refresh.
using PartEmitter = std::function<Status(std::shared_ptr<const Bytes> payload, const Rect& rect, bool fullRefresh)>;

std::vector<Rect> stripRects(std::int64_t width, std::int64_t height, std::int64_t n);
// Each rectangle cut to `bounds`, the empty results left out, in order.
std::vector<Rect> clipRects(const std::vector<Rect>& rects, const Rect& bounds);
std::int64_t rectFocusDist(const Rect& r, std::int64_t fx, std::int64_t fy);
void sortRectsByFocus(std::vector<Rect>& rects, std::int64_t fx, std::int64_t fy);
// `base` then `extra`, without empty rectangles or exact repeats, first occurrences kept.
std::vector<Rect> unionRects(std::vector<Rect> base, const std::vector<Rect>& extra);
double tileDirtyFraction(const std::vector<Rect>& rects, std::int64_t width, std::int64_t height);

// Batch sizes of tile mode: 1, 2, 4, 8, 16, 16, …
std::size_t tileBatchSize(std::size_t index);

// Whether a rectangle goes without loss rather than as JPEG: few colours (text, interfaces,
// terminals) always; otherwise when the lossless estimate is within what JPEG would take about
// (3 bits a pixel), so photographs and video keep JPEG.
[[nodiscard]] bool preferLossless(stream::ImageView region);

// What a v2 session with lossless tiles changes in a frame's parts: each dirty tile goes as the
// part of it that changed, without loss or as JPEG by its content, and `exactness` learns what
// every part left lossy or exact.
struct ExactPlan {
    ExactnessMap* exactness = nullptr;
    Clock::time_point now{};
};

// Encodes the parts of one frame and hands them to `emitPart` in sending order. `dirty`, when
// given, is dirtyTiles(previous, image) already computed by the caller.
[[nodiscard]] Status forEachStreamPart(const RGBAImage* image, const std::optional<RGBAImage>& previous, std::int64_t quality,
                         bool full, const std::vector<Rect>& extra, const input::PointerState& pointer,
                         const PartEmitter& emitPart,
                         const std::vector<Rect>* dirty = nullptr, const ExactPlan* exact = nullptr);

// Rectangles of `image` without loss, as kind-4 parts of at most `maxRecords` records each.
[[nodiscard]] Result<Bytes> losslessPart(const RGBAImage& image, std::span<const Rect> rects);

}  // namespace brindle::host
