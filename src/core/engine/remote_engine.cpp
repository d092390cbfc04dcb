#include "core/engine/remote_engine.h"

#include <cstdio>
#include <cstdlib>

namespace brindle::engine {

RemoteEngine::RemoteEngine(config::ConfigStore& store, EngineCallbacks callbacks, EngineDeps deps)
    : reporter_(std::move(callbacks)),
      pairCode_(reporter_),
      host_(store, reporter_, tasks_, *deps.network, std::move(deps.media), std::move(deps.openFirewall), pairCode_,
            closed_),
      controller_(store, reporter_, tasks_, *deps.network, closed_) {}

Result<std::unique_ptr<RemoteEngine>> RemoteEngine::NewRemoteEngine(config::ConfigStore& store,
                                                                    EngineCallbacks callbacks, EngineDeps deps) {
    if (!deps.network) return fail("no network is available");
    std::unique_ptr<RemoteEngine> engine(new RemoteEngine(store, std::move(callbacks), std::move(deps)));
    if (auto code = engine->pairCode_.generate(); !code) return fail(code.error());
    engine->tasks_.spawn([e = engine.get()] { e->pairCode_.maintain(e->closed_); });
    return engine;
}

RemoteEngine::~RemoteEngine() {
    // The task would wait for itself, then go on inside a destroyed engine.
    if (tasks_.runningOnTask()) {
        std::fputs("RemoteEngine destroyed from one of its own callbacks; hand the engine to another thread to "
                   "destroy it\n",
                   stderr);
        std::abort();
    }
    Close();
    tasks_.joinAll();
}

void RemoteEngine::Close() {
    closed_.set();
    host_.shut();
    controller_.disconnectClient();
    host_.stopListener();
    controller_.closeAttempts();
}

}  // namespace brindle::engine
