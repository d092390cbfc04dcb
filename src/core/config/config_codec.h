#pragma once
// config.json as text, and back.
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/config/app_config.h"

namespace brindle::config {

// The file text: two-space indentation, keys in their fixed order, empty optional keys
// left out, no newline after the closing brace.
[[nodiscard]] std::string encodeConfig(const AppConfig& cfg);
// Keys match without regard to letter case; null reads as absent. Unknown keys (of a newer
// program) are kept in Extra and written back.
[[nodiscard]] Result<AppConfig> decodeConfig(std::string_view text);

}  // namespace brindle::config
