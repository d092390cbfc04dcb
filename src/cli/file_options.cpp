#include "cli/file_options.h"

#include "frontend/file_settings.h"

namespace brindle::cli {

std::optional<FileOptions> readFileOptions(CommandArgs& args) {
    FileOptions out;
    if (args.has("receive-dir")) {
        if (args.named["receive-dir"].empty()) {
            printError("--receive-dir needs a folder");
            return std::nullopt;
        }
        out.receiveDir = std::filesystem::path(args.named["receive-dir"]);
    }
    out.refuse = args.has("refuse-files");
    if (args.has("send")) {
        if (args.positional.size() < 2) {
            printError("--send needs the files or folders to send after the address");
            return std::nullopt;
        }
        for (std::size_t i = 1; i < args.positional.size(); ++i) out.send.emplace_back(args.positional[i]);
        args.positional.resize(1);
    }
    return out;
}

engine::FileSettings fileSettings(const FileOptions& options, const config::AppConfig& config) {
    return frontend::receivingSettings(config, options.receiveDir, options.refuse);
}

void TransferLines::onEvent(const engine::TransferEvent& e) {
    const bool final = e.state != engine::TransferState::running;
    // Progress comes four times a second: only where asked for.
    if (final || !e.file.empty() || !e.error.empty() || progress_ || e.bytesDone == 0) printLine(prefix_ + e.text);
    if (!final) return;
    {
        std::lock_guard lk(mu_);
        ended_[e.transfer] = e.state;
    }
    changed_.raise();
}

std::optional<engine::TransferState> TransferLines::waitEnd(std::uint64_t transfer, OneShot& ended,
                                                            OneShot& interrupted) {
    for (;;) {
        {
            std::lock_guard lk(mu_);
            if (auto it = ended_.find(transfer); it != ended_.end()) return it->second;
        }
        if (waitAny({&changed_, &ended, &interrupted}) != 0) {
            // The session's end ends its transfers too: their last line may be on its way.
            std::lock_guard lk(mu_);
            if (auto it = ended_.find(transfer); it != ended_.end()) return it->second;
            return std::nullopt;
        }
    }
}

bool sendFiles(engine::RemoteEngine& engine, const std::vector<std::filesystem::path>& paths, TransferLines& lines,
               OneShot& ended, OneShot& interrupted) {
    auto id = engine.SendFiles(engine::FileSide::toHost, paths);
    if (!id) {
        printLine("client: " + id.error().message());
        return false;
    }
    auto state = lines.waitEnd(*id, ended, interrupted);
    if (!state) {
        (void)engine.CancelTransfer(*id);
        return false;
    }
    return *state == engine::TransferState::done;
}

}  // namespace brindle::cli
