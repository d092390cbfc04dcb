#pragma once
// The desktop program's windows over a real store and engine on loopback, on the offscreen
// platform, with message boxes and the start-up registration recorded instead of shown.
#include <QSignalSpy>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>

#include "app/bridge/background.h"
#include "app/bridge/engine_bridge.h"
#include "app/state/app_state.h"
#include "app/ui/app_context.h"
#include "app/ui/desktop.h"
#include "app/ui/qt_app.h"
#include "core/input/input_queue.h"
#include "support/engine_peer.h"
#include "support/temp_dir.h"

namespace brindle::app::testing {

struct ShownBox {
    QString text, caption;
    BoxIcon icon;
    BoxButtons buttons;
};

class UiFixture {
public:
    explicit UiFixture(std::string name = "Desk PC");
    ~UiFixture();

    config::ConfigStore& store() { return *store_; }
    engine::RemoteEngine& engine() { return *engine_; }
    AppContext& ctx() { return *ctx_; }
    Desktop& desktop() { return *desktop_; }
    AppState& state() { return state_; }
    EngineBridge& bridge() { return bridge_; }
    input::InputQueue& inputQueue() { return inputQueue_; }

    // Message boxes shown so far; the next answers to give (yes when none is queued).
    std::vector<ShownBox> boxes;
    std::deque<BoxAnswer> answers;
    // Calls of the start-up registration, and what it returns.
    std::vector<bool> autoStartCalls;
    Status autoStartResult = ok();

    // Waits for `signal` of the bridge until `done` holds, up to the deadline.
    template <class... Args>
    bool waitUntil(void (EngineBridge::*signal)(Args...), const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        QSignalSpy spy(&bridge_, signal);
        return waitWith(spy, done, timeout);
    }
    // Runs every background task to its end and delivers what they posted.
    void settle();
    // Waits until the engine has handed over more than `seen` frames, then lets the view paint.
    bool waitFrames(std::uint64_t seen, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::uint64_t framesSeen();
    // Starts listening on a free port of 127.0.0.1 and returns it (0 when that failed).
    int listenOnLoopback();
    // Shows the main window and connects from it to 127.0.0.1:`port` with `code`, as a user
    // types them; returns once Enter was pressed.
    void connectFromMainWindow(int port, const std::string& code);
    // A host record as if paired before.
    void addTrustedHost(const std::string& id, const std::string& name, const std::string& address);

private:
    bool waitWith(QSignalSpy& spy, const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // The bridge's callbacks, counting what makes the view paint.
    engine::EngineCallbacks countingCallbacks();
    void countFrame();

    QApplication& app_ = qtApp();  // before anything that touches fonts
    brindle::testing::TempDir dir_;
    std::mutex frameMu_;
    std::condition_variable frameCv_;
    std::uint64_t framesSeen_ = 0;
    std::unique_ptr<config::KeyProtector> protector_;
    std::unique_ptr<config::ConfigStore> store_;
    input::InputQueue inputQueue_;
    AppState state_;
    Theme theme_{96};
    EngineBridge bridge_;
    BackgroundTasks tasks_;
    std::unique_ptr<engine::RemoteEngine> engine_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<Desktop> desktop_;
};

// The ID of a trusted host that exists nowhere.
inline const std::string kNowhereID = "QEL-AAAAA-BBBBB-CCCCCC";

// Takes every event the views queued so far, oldest first.
std::vector<protocol::InputEvent> drain(input::InputQueue& q);

}  // namespace brindle::app::testing
