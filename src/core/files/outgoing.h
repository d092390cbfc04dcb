#pragma once
// What one transfer sends: the files and folders a user picked, walked without following a
// symbolic link, in the order the peer receives them (a folder before what it holds).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace brindle::files {

// The most entries one transfer carries either way.
inline constexpr std::size_t kMaxTransferEntries = 100000;

struct OutgoingEntry {
    std::string path;              // relative, '/' between names
    std::filesystem::path source;  // where it is read from
    std::uint64_t size = 0;
    bool folder = false;
};

struct OutgoingItems {
    std::vector<OutgoingEntry> entries;
    std::uint64_t totalBytes = 0;
    std::size_t fileCount = 0;
    std::string displayName;           // the one item's name, or "3 items"
    std::vector<std::string> skipped;  // "link: a symbolic link", one line each
};

// Fails when nothing could be sent, two picked items share a name, or there are too many.
[[nodiscard]] Result<OutgoingItems> collectOutgoing(const std::vector<std::filesystem::path>& picked);

}  // namespace brindle::files
