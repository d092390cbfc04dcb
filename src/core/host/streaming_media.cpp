#include "core/host/streaming_media.h"

#include <atomic>
#include <mutex>

#include "core/host/frame_loop.h"
#include "core/host/session_monitors.h"
#include "core/input/injection.h"
#include "core/input/sanitize.h"

namespace brindle::host {

using input::InputInjector;

// A displaced session may still be applying its last event while the new one starts, and
// window-system connections are not safe to share between threads: one call at a time.
class StreamingHostMedia::SerialInjector final : public InputInjector {
    template <class F>
    auto locked(F&& f) {
        std::lock_guard lk(mu_);
        return f();
    }

public:
    explicit SerialInjector(std::shared_ptr<InputInjector> inner) : inner_(std::move(inner)) {}
    Rect desktop() override { return locked([&] { return inner_->desktop(); }); }
    bool movePointer(std::int32_t x, std::int32_t y) override { return locked([&] { return inner_->movePointer(x, y); }); }
    bool button(std::int32_t x, std::int32_t y, int b, bool down) override {
        return locked([&] { return inner_->button(x, y, b, down); });
    }
    bool wheel(std::int32_t x, std::int32_t y, std::int32_t d) override {
        return locked([&] { return inner_->wheel(x, y, d); });
    }
    bool key(std::uint16_t vk, std::uint16_t physical, bool down) override {
        return locked([&] { return inner_->key(vk, physical, down); });
    }
    bool typeText(std::u32string_view text) override { return locked([&] { return inner_->typeText(text); }); }

private:
    std::mutex mu_;
    std::shared_ptr<InputInjector> inner_;
};

// What every session of this media uses.
struct StreamingHostMedia::Shared {
    std::shared_ptr<stream::ScreenSource> source;
    SerialInjector injector;
    input::PointerState pointer;
    CaptureCoordinator coordinator;
    std::shared_ptr<stream::CursorSource> cursor;  // may be null
    OneSlot cursorWake;
    // Whether a controller moved the pointer yet (the focus starts at 0, 0 for everyone).
    std::atomic<bool> injectedPointer{false};
    Shared(std::shared_ptr<stream::ScreenSource> s, std::shared_ptr<InputInjector> i,
           std::shared_ptr<stream::CursorSource> c)
        : source(std::move(s)), injector(std::move(i)), cursor(std::move(c)) {
        // A change on the screen starts a frame at once rather than at the next tick.
        source->setChangeListener([this] { coordinator.wake(); });
        if (cursor) cursor->setChangeListener([this] { cursorWake.raise(); });
    }
    ~Shared() {
        if (cursor) cursor->setChangeListener({});
        source->setChangeListener({});
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
};

class StreamingHostMedia::Session final : public HostSessionMedia {
public:
    Session(std::shared_ptr<Shared> shared, const protocol::SessionProtocol& protocol)
        : shared_(std::move(shared)),
          protocol_(protocol),
          applier_(shared_->injector, shared_->pointer, shared_->coordinator) {
        // Input maps to what the session shows; before its first capture, the primary monitor.
        const Rect primary = stream::monitorArea(shared_->source->monitors(), shared_->source->desktop(), {});
        applier_.setTargetArea(primary);
        captured_ = primary;
    }

    Status runFrameLoop(FrameSink& sink, OneShot& stop) override {
        Shared& s = *shared_;
        CaptureFn capture = [this, &s](stream::RGBAImage& frame, std::int64_t wl, std::int64_t hl) {
            const Rect area = monitors_.prepareCapture(*s.source);
            applier_.setTargetArea(area);
            auto result = s.source->capture(frame, wl, hl, s.coordinator.consumeInputFlush());
            // The pointer's position is told in the picture's pixels.
            if (result.ok()) {
                picture_.store(std::uint64_t(frame.width) << 32 | std::uint32_t(frame.height));
                std::lock_guard lk(capturedMu_);
                captured_ = area;
            }
            return result;
        };
        // A new stream starts with no remote buttons held.
        s.pointer.clearButtons();
        return runHostFrameLoop(sink, stop, capture, s.coordinator, s.pointer, protocol_);
    }

    void applyInput(const protocol::InputEvent& event) override {
        if (event.Kind == protocol::InputKind::move || event.Kind == protocol::InputKind::button)
            shared_->injectedPointer = true;
        applier_.apply(event, input::kInputSpace, input::kInputSpace);
    }

    Status runCursorLoop(const CursorSend& send, OneShot& stop) override {
        Shared& s = *shared_;
        if (!s.cursor) return ok();
        auto captured = [this] {
            std::lock_guard lk(capturedMu_);
            return captured_;
        };
        auto picture = [this] {
            const std::uint64_t v = picture_.load();
            return Point{std::int64_t(v >> 32), std::int64_t(v & 0xFFFFFFFF)};
        };
        auto injected = [&s]() -> std::optional<Point> {
            if (!s.injectedPointer) return std::nullopt;
            return s.pointer.pointerFocus();
        };
        return host::runCursorLoop(send, stop, s.cursorWake, *s.cursor, captured, picture, injected);
    }
    void releaseHeld() override { applier_.releaseHeld(); }
    void reportMonitors(std::function<void(std::vector<protocol::MonitorEntry>)> report) override {
        monitors_.setReport(std::move(report));
    }
    // Input after the choice lands on the chosen monitor at once; pictures follow from the next
    // capture.
    void chooseMonitor(std::string_view id) override {
        applier_.setTargetArea(monitors_.choose(id, shared_->source->desktop()));
    }

private:
    std::shared_ptr<Shared> shared_;
    std::atomic<std::uint64_t> picture_{0};  // the latest capture's width << 32 | height
    std::mutex capturedMu_;
    Rect captured_;  // the desktop area that capture showed
    const protocol::SessionProtocol protocol_;
    SessionMonitors monitors_;
    input::RemoteInputApplier applier_;  // lets go of held keys and buttons when the session ends
};

StreamingHostMedia::StreamingHostMedia(std::shared_ptr<stream::ScreenSource> source,
                                       std::shared_ptr<InputInjector> injector,
                                       std::shared_ptr<stream::CursorSource> cursor)
    : shared_(std::make_shared<Shared>(std::move(source), std::move(injector), std::move(cursor))) {}

StreamingHostMedia::~StreamingHostMedia() = default;

std::pair<std::int64_t, std::int64_t> StreamingHostMedia::screenSize() { return shared_->source->screenSize(); }

std::unique_ptr<HostSessionMedia> StreamingHostMedia::startSession(const protocol::SessionProtocol& protocol) {
    return std::make_unique<Session>(shared_, protocol);
}

}  // namespace brindle::host
