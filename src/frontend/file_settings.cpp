#include "frontend/file_settings.h"

#include "platform/file_ops.h"
#include "platform/folders.h"

namespace brindle::frontend {

engine::FileSettings receivingSettings(const config::AppConfig& config, const std::optional<std::filesystem::path>& folder,
                                       bool refuse) {
    engine::FileSettings s;
    if (folder) {
        s.receiveDir = *folder;
    } else if (auto downloads = platform::downloadsDirectory()) {
        s.receiveDir = *downloads;
    }
    s.refuse = refuse;
    if (config.FileMaxBytes > 0) s.limits.maxBytes = static_cast<std::uint64_t>(config.FileMaxBytes);
    s.ops = platform::systemFileOps();
    return s;
}

}  // namespace brindle::frontend
