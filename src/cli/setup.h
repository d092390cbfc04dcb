#pragma once
// What every command needs before it does its work, each step saying on standard error why it
// failed: the local store, and an engine wired to this PC.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/args.h"
#include "core/engine/remote_engine.h"
#include "frontend/engine_wiring.h"
#include "frontend/local_store.h"

namespace brindle::cli {

[[nodiscard]] std::optional<frontend::LocalStore> openStore(const CommonOptions& opts);

// Members go engine first, then its network and media, then the store.
struct CliEngine {
    frontend::LocalStore local;
    frontend::EngineWiring wiring;
    std::unique_ptr<engine::RemoteEngine> engine;
};

// `mediaHint` follows the error when the media cannot be had; `beforeEngine` runs once the
// store is open, before the engine (and with it the first pairing code) exists.
// `requireSecurePairing` holds the engine to pairing through the PAKE for this run.
[[nodiscard]] std::optional<CliEngine> startEngine(
    const CommonOptions& opts, frontend::MediaChoice media, engine::EngineCallbacks callbacks,
    const std::string& mediaHint = {}, const std::function<void(config::ConfigStore&)>& beforeEngine = {},
    bool requireSecurePairing = false);

}  // namespace brindle::cli
