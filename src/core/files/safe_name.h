#pragma once
// Which names a received file or folder may have. A name that could reach outside the
// destination folder, mean a device on Windows or hide itself is refused, never rewritten:
// the sender's user sees why.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace brindle::files {

// Bounds on a path inside one transfer.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxDepth = 32;
inline constexpr std::size_t kMaxPathBytes = 4096;

// Why `name` cannot be one file or folder name; nothing when it can.
[[nodiscard]] std::optional<std::string> nameProblem(std::string_view name);
// A transfer path ('/' between names) split into its names, each checked, or why not
// ("an absolute path").
[[nodiscard]] Result<std::vector<std::string>> splitSafePath(std::string_view path);

// Names travel as UTF-8; a path's own narrow form is the system's code page on Windows.
[[nodiscard]] std::filesystem::path pathFromUtf8(const std::string& utf8);
[[nodiscard]] std::string utf8Of(const std::filesystem::path& path);

// `name` fit for a message line: control characters as '?', at most 80 bytes.
[[nodiscard]] std::string displayName(std::string_view name);
// "512 bytes", "1.5 MB", "3.2 GB" (powers of 1000, as file managers show them).
[[nodiscard]] std::string humanSize(std::uint64_t bytes);

}  // namespace brindle::files
