#pragma once
// One frame of the host's pipeline: given a capture, what to send and the state one pipeline
// keeps from frame to frame.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/base/signal.h"
#include "core/host/exactness.h"
#include "core/host/frame_sink.h"
#include "core/host/part_plan.h"
#include "core/host/stream_adapt.h"
#include "core/input/pointer_state.h"
#include "core/protocol/features.h"
#include "core/stream/image.h"

namespace brindle::host {

inline constexpr auto kFullRefreshEvery = std::chrono::seconds(2);
inline constexpr auto kFullRefreshMaxWrite = std::chrono::milliseconds(40);
// With lossless tiles: a region sent lossy and left alone this long is sent again exactly, a
// part at a time while nothing else waits to go out, each part at most this many tiles and
// about this many bytes (on a slow link a key's tiles wait for at most one such part).
inline constexpr auto kRefineAfter = std::chrono::milliseconds(200);
inline constexpr std::size_t kRefineTilesPerPart = 16;
inline constexpr std::size_t kRefinePartBytes = 48 * 1024;

// The state one pipeline keeps from frame to frame.
struct PipelineState {
    protocol::SessionProtocol protocol{};  // what the controller can take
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
    // With lossless tiles: where the controller's picture may still differ from the host's.
    ExactnessMap exactness;
};

// Decides what to send for `image` and offers it; returns the bytes offered (0 when nothing
// changed). The periodic whole frame of a fast link is skipped while nothing changed since the
// last one and it would not be sent at a higher quality: the controller holds that picture.
// With lossless tiles there is no periodic whole frame: lossy regions that stay still are sent
// again exactly instead, and an unchanged screen costs nothing once the controller's picture
// is exact.
// `changed`, when known, bounds where `image` can differ from the previous capture (and so from
// state.previous): only tiles meeting it are compared.
[[nodiscard]] Result<std::int64_t> streamHostFrameResend(FrameSink& sink, const RGBAImage& image,
                                                         PipelineState& state, const std::vector<Rect>& extra,
                                                         const input::PointerState& pointer,
                                                         Clock::time_point now = Clock::now(),
                                                         const std::optional<std::vector<Rect>>& changed = std::nullopt);

}  // namespace brindle::host
