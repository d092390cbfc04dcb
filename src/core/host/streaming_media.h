#pragma once
// The host's screen and input for sessions: a screen source streamed through the frame loop,
// and an injector driven by the injection rules. Owns the state that every session on this PC
// shares: the pointer focus, the held buttons and the capture coordination.
#include <memory>

#include "core/host/capture_coordinator.h"
#include "core/host/host_media.h"
#include "core/input/injector.h"
#include "core/input/pointer_state.h"
#include "core/stream/cursor_source.h"
#include "core/stream/screen_source.h"

namespace brindle::host {

class StreamingHostMedia final : public HostMedia {
public:
    // The source and injector may be one object. Without a cursor source sessions tell nothing
    // of the pointer.
    StreamingHostMedia(std::shared_ptr<stream::ScreenSource> source, std::shared_ptr<input::InputInjector> injector,
                       std::shared_ptr<stream::CursorSource> cursor = nullptr);
    ~StreamingHostMedia() override;
    std::pair<std::int64_t, std::int64_t> screenSize() override;
    std::unique_ptr<HostSessionMedia> startSession(const protocol::SessionProtocol& protocol) override;

private:
    class Session;
    class SerialInjector;
    struct Shared;
    std::shared_ptr<Shared> shared_;  // sessions keep it alive after the media goes
};

}  // namespace brindle::host
