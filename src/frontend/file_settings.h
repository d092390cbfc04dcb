#pragma once
// How this PC takes files (v2 "files"), for both front ends.
#include <filesystem>
#include <optional>

#include "core/config/app_config.h"
#include "core/engine/session_files.h"

namespace brindle::frontend {

// Received files go to `folder`, else the user's Downloads folder, through this system's
// no-overwrite rename and flush; one transfer is bounded by the configuration's fileMaxBytes.
[[nodiscard]] engine::FileSettings receivingSettings(const config::AppConfig& config,
                                                     const std::optional<std::filesystem::path>& folder = {},
                                                     bool refuse = false);

}  // namespace brindle::frontend
