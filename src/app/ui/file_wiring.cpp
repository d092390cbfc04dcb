#include "app/ui/file_wiring.h"

#include <filesystem>
#include <string>
#include <vector>

namespace brindle::app {
namespace {

// Paths from the UI are UTF-8 whatever the system's code page.
std::vector<std::filesystem::path> localPaths(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.emplace_back(std::u8string(p.begin(), p.end()));
    return out;
}

}  // namespace

void wireFileActions(AppContext& ctx, engine::RemoteEngine& engine, EngineBridge& bridge) {
    auto send = [&engine](engine::FileSide side) {
        return [&engine, side](std::vector<std::string> paths) -> Status {
            auto id = engine.SendFiles(side, localPaths(paths));
            if (!id) return std::unexpected(id.error());
            return {};
        };
    };
    ctx.files.sendToHost = send(engine::FileSide::toHost);
    ctx.files.sendToController = send(engine::FileSide::toController);
    ctx.files.cancel = [&engine](std::uint64_t id) { (void)engine.CancelTransfer(id); };
    ctx.files.hostTakesFiles = [&engine] { return engine.PeerTakesFiles(engine::FileSide::toHost); };
    ctx.files.controllerTakesFiles = [&engine] { return engine.PeerTakesFiles(engine::FileSide::toController); };
    QObject::connect(&bridge, &EngineBridge::transferEvent, &bridge,
                     [&ctx](const engine::TransferEvent& e) { ctx.transfers.apply(transferUpdate(e)); });
}

}  // namespace brindle::app
