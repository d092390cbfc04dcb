#include "cli/setup.h"

namespace brindle::cli {

std::optional<frontend::LocalStore> openStore(const CommonOptions& opts) {
    auto local = frontend::openLocalStore(opts.configDir);
    if (!local) {
        printError("could not open the local identity: " + local.error().message());
        return std::nullopt;
    }
    return std::move(*local);
}

std::optional<CliEngine> startEngine(const CommonOptions& opts, frontend::MediaChoice media,
                                     engine::EngineCallbacks callbacks, const std::string& mediaHint,
                                     const std::function<void(config::ConfigStore&)>& beforeEngine,
                                     bool requireSecurePairing) {
    auto wiring = frontend::wireEngine(media);
    if (!wiring) {
        printError(wiring.error().message() + mediaHint);
        return std::nullopt;
    }
    auto local = openStore(opts);
    if (!local) return std::nullopt;
    CliEngine e{std::move(*local), std::move(*wiring), nullptr};
    if (beforeEngine) beforeEngine(*e.local.store);
    engine::EngineDeps deps = e.wiring.deps(opts.relayRoots);
    deps.protocol.newest = opts.protocol == 1 ? protocol::ProtocolVersion::v1 : protocol::ProtocolVersion::v2;
    deps.protocol.requireSecurePairing = requireSecurePairing;
    auto engine = engine::RemoteEngine::NewRemoteEngine(*e.local.store, std::move(callbacks), std::move(deps));
    if (!engine) {
        printError(engine.error().message());
        return std::nullopt;
    }
    e.engine = std::move(*engine);
    return e;
}

}  // namespace brindle::cli
