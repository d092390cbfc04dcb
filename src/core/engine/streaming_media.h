#pragma once
// The host's screen and input for sessions: a screen source streamed through the frame
// pipeline, and an injector driven by the injection rules.
#include <memory>
#include <mutex>

#include "core/engine/host_media.h"
#include "core/input/host_shared.h"
#include "core/input/injector.h"
#include "core/stream/screen_source.h"

namespace brindle {

class StreamingHostMedia final : public HostMedia {
public:
    // The source and injector may be one object. `shared` must outlive this.
    StreamingHostMedia(std::shared_ptr<ScreenSource> source, std::shared_ptr<InputInjector> injector,
                       HostShared& shared);
    std::pair<std::int64_t, std::int64_t> screenSize() override;
    std::unique_ptr<HostSessionMedia> startSession() override;

private:
    class Session;
    class SerialInjector;
    std::shared_ptr<ScreenSource> source_;
    std::shared_ptr<SerialInjector> injector_;
    HostShared& shared_;
};

}  // namespace brindle
