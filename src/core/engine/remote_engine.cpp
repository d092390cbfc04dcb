/*
 * Builds the engine's parts, starts its background tasks and shuts them down. The parts share one
 * reporter, one task group and one closed_ signal; tasks hold plain pointers into the engine, so
 * it must outlive them. Shutdown therefore has two steps: signal and disconnect first, then join.
 */
#include "core/engine/remote_engine.h"

#include <cstdio>
#include <cstdlib>

namespace brindle::engine {

// Dereferences deps.network, so the null check in NewRemoteEngine has to come first. deps.relay is
// copied, not moved, because three parts take it.
RemoteEngine::RemoteEngine(config::ConfigStore& store, EngineCallbacks callbacks, EngineDeps deps)
    : reporter_(std::move(callbacks)),
      files_(reporter_, tasks_, std::move(deps.files)),
      http_(deps.http ? std::move(deps.http) : std::shared_ptr<http::Client>(http::makeCurlClient())),
      pairCode_(reporter_),
      host_(store, reporter_, tasks_, *deps.network, std::move(deps.media), std::move(deps.openFirewall), pairCode_,
            closed_, deps.protocol),
      internet_(store, tasks_, *deps.network, host_, deps.relay, std::move(deps.relayBackoffWait)),
      controller_(store, reporter_, tasks_, *deps.network, closed_, deps.relay, deps.protocol, deps.reconnect),
      presence_(store, reporter_, *http_, deps.relay),
      lanProbe_(store, reporter_, *deps.network, tasks_) {
    // internet_ is built with a reference to host_, so the link back can be set only now that both
    // exist.
    host_.setRelayHost(&internet_);
    host_.setAsksUser(deps.asksUser);
    host_.setFiles(&files_);
    controller_.setFiles(&files_);
    host_.setClipboard(std::move(deps.clipboard));
}

Result<std::unique_ptr<RemoteEngine>> RemoteEngine::NewRemoteEngine(config::ConfigStore& store,
                                                                    EngineCallbacks callbacks, EngineDeps deps) {
    if (!deps.network) return fail("no network is available");
    std::unique_ptr<RemoteEngine> engine(new RemoteEngine(store, std::move(callbacks), std::move(deps)));
    // A first code exists before the caller gets the engine; if that fails, the engine is
    // destroyed here.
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
    // Has to come before joinAll: the loops run until closed_ is set.
    Close();
    tasks_.joinAll();
}

void RemoteEngine::StartPresenceLoop() {
    // A first call after Close uses up the flag and starts nothing.
    std::call_once(presenceStarted_, [this] {
        if (closed_.isSet()) return;
        tasks_.spawn([this] { presence_.loop(closed_); });
        tasks_.spawn([this] { lanProbe_.loop(closed_); });
    });
}

void RemoteEngine::Close() {
    closed_.set();
    host_.shut();
    controller_.disconnectClient();
    host_.stopListener();
    controller_.closeAttempts();
}

}  // namespace brindle::engine
