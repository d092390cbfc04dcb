#pragma once
// The desktop program from start to end: the start-up steps in their order, the objects they
// make, and the shutdown that undoes them.
#include <QApplication>
#include <memory>
#include <optional>
#include <thread>

#include "app/bridge/background.h"
#include "app/bridge/engine_bridge.h"
#include "app/instance_channel.h"
#include "app/state/app_state.h"
#include "app/state/startup_rules.h"
#include "app/ui/app_context.h"
#include "app/ui/theme.h"
#include "core/input/input_queue.h"
#include "frontend/engine_wiring.h"
#include "frontend/local_store.h"

namespace brindle::app {

class Desktop;

class BrindleApp {
public:
    explicit BrindleApp(AppMode mode);
    ~BrindleApp();

    // Steps 5 to 17; false when start-up ended with its message box.
    bool start();
    // Runs the loop until the main window closes.
    int run();


private:
    void startupError(const QString& text);

    AppMode mode_;
    input::InputQueue inputQueue_;
    AppState state_;
    Theme theme_;
    std::optional<frontend::LocalStore> local_;
    std::optional<frontend::EngineWiring> wiring_;
    EngineBridge bridge_;
    BackgroundTasks tasks_;
    std::unique_ptr<engine::RemoteEngine> engine_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<InstanceChannel> channel_;
    std::jthread inputWorker_;
};

// The whole program: single instance, then start-up and the loop. Returns the exit status.
int runDesktopProgram(int argc, char** argv);

}  // namespace brindle::app
