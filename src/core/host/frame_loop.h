#pragma once
// The host's frame pipeline: capture at most 60 times a second, find what changed, encode it
// as a whole frame, twelve strips or batches of tiles nearest the remote pointer first, and
// offer the parts to the connection; adapt quality and capture size to how fast parts leave.
// The loop lives here; what one frame sends is frame_sender.h, which parts part_plan.h.
#include <chrono>
#include <functional>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/host/capture_coordinator.h"
#include "core/host/frame_sender.h"
#include "core/host/frame_sink.h"
#include "core/input/pointer_state.h"
#include "core/stream/image.h"
#include "core/stream/screen_source.h"

namespace brindle::host {

inline constexpr auto kFrameInterval = std::chrono::nanoseconds(16'666'666);
inline constexpr auto kQueueDrainWait = std::chrono::seconds(2);
inline constexpr auto kRecaptureWindow = std::chrono::milliseconds(40);
inline constexpr auto kRecapturePoll = std::chrono::milliseconds(4);

// The picture source: captures into the caller's frame at (width limit, height limit).
using CaptureFn = std::function<stream::CaptureResult(RGBAImage& frame, std::int64_t widthLimit,
                                                      std::int64_t heightLimit)>;

// Runs until `done` is set (the closed-connection error), the sink fails (its error) or a
// capture fails for good (that error). A capture that fails for the moment skips one frame.
// `protocol` decides which forms the picture may take (v1: JPEG frames, strips and tiles).
[[nodiscard]] Status runHostFrameLoop(FrameSink& sink, OneShot& done, const CaptureFn& capture,
                                      CaptureCoordinator& coordinator, const input::PointerState& pointer,
                                      const protocol::SessionProtocol& protocol = {});

}  // namespace brindle::host
