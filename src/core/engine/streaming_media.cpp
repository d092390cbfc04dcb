/*
 * Joins one screen source and one input injector into the media that host sessions use. Each
 * session runs a frame loop that pulls pictures from the source, and passes input events through
 * its own applier to the common injector. All sessions work on the same HostShared, which carries
 * the input flush from one side to the other.
 */
#include "core/engine/streaming_media.h"

#include "core/engine/remote_engine.h"
#include "core/input/injection.h"
#include "core/stream/frame_pipeline.h"

namespace brindle {

// A displaced session may still be applying its last event while the new one starts, and
// window-system connections are not safe to share between threads: one call at a time.
class StreamingHostMedia::SerialInjector final : public InputInjector {
    // The mutex is held until the inner call has returned. It is not recursive, so the inner
    // injector must not call back into this wrapper.
    template <class F>
    auto locked(F&& f) {
        std::lock_guard lk(mu_);
        return f();
    }

public:
    explicit SerialInjector(std::shared_ptr<InputInjector> inner) : inner_(std::move(inner)) {}
    std::pair<std::int64_t, std::int64_t> screenSize() override { return locked([&] { return inner_->screenSize(); }); }
    bool sendMouse(const MouseInput& in) override { return locked([&] { return inner_->sendMouse(in); }); }
    void setCursorPos(std::int64_t x, std::int64_t y) override { locked([&] { inner_->setCursorPos(x, y); }); }
    void mouseEvent(std::uint32_t f, std::uint32_t d) override { locked([&] { inner_->mouseEvent(f, d); }); }
    std::uint16_t mapVirtualKey(std::uint16_t vk) override { return locked([&] { return inner_->mapVirtualKey(vk); }); }
    bool sendKey(const KeyInput& in) override { return locked([&] { return inner_->sendKey(in); }); }
    void keybdEvent(std::uint8_t vk, std::uint16_t s, std::uint32_t f) override {
        locked([&] { inner_->keybdEvent(vk, s, f); });
    }

private:
    std::mutex mu_;
    std::shared_ptr<InputInjector> inner_;
};

class StreamingHostMedia::Session final : public HostSessionMedia {
public:
    Session(std::shared_ptr<ScreenSource> source, std::shared_ptr<SerialInjector> injector, HostShared& shared)
        : source_(std::move(source)), injector_(std::move(injector)), shared_(shared), applier_(*injector_, shared) {}

    Status runFrameLoop(transport::FramedConn& conn, OneShot& stop) override {
        FramedConnSink sink(conn);
        // The flush is consumed at each capture, not once per session, so input that comes between
        // two frames counts for the later one.
        CaptureFn capture = [this](std::int64_t wl, std::int64_t hl) {
            return source_->capture(wl, hl, shared_.consumeInputFlush());
        };
        return runHostFrameLoop(sink, stop, capture, shared_);
    }

    void applyInput(const InputEvent& event) override { applier_.apply(event, kInputSpace, kInputSpace); }

private:
    std::shared_ptr<ScreenSource> source_;
    std::shared_ptr<SerialInjector> injector_;
    HostShared& shared_;
    // Declared after injector_, so it is destroyed first and its last releases still find a live
    // injector.
    RemoteInputApplier applier_;  // lets go of held keys and buttons when the session ends
};

// The wrapper is made once here and not per session: the sessions must share one mutex, or two
// threads could be inside the inner injector together.
StreamingHostMedia::StreamingHostMedia(std::shared_ptr<ScreenSource> source, std::shared_ptr<InputInjector> injector,
                                       HostShared& shared)
    : source_(std::move(source)), injector_(std::make_shared<SerialInjector>(std::move(injector))), shared_(shared) {}

std::pair<std::int64_t, std::int64_t> StreamingHostMedia::screenSize() {
    // The source is not safe to use beside a capture.
    std::lock_guard lk(shared_.captureLock);
    return source_->screenSize();
}

// The session gets its own shares of source and injector and no pointer to this object, so it does
// not depend on this object's lifetime, but it does on that of shared_.
std::unique_ptr<HostSessionMedia> StreamingHostMedia::startSession() {
    return std::make_unique<Session>(source_, injector_, shared_);
}

}  // namespace brindle
