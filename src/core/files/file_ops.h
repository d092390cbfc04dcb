#pragma once
// The few file-system calls that differ by OS, behind a seam the platform layer fills: a
// rename that never replaces what is there, and flushing a file to the disk.
#include <filesystem>
#include <memory>

#include "core/base/error.h"

namespace brindle::files {

enum class RenameResult { renamed, exists, failed };

class FileOps {
public:
    virtual ~FileOps() = default;
    // Renames `from` (a file or a folder) to `to` only when nothing is at `to`.
    virtual RenameResult renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Writes the file's data through to the disk.
    [[nodiscard]] virtual Status flushFile(const std::filesystem::path& file) = 0;
    // Starts writing what the file holds so far to the disk and returns without waiting, so
    // that flushFile at its end has little left to wait for. Where the OS has no such call,
    // nothing.
    virtual void startFlush(const std::filesystem::path& /*file*/) {}
};

// With the standard library alone: a file goes by a hard link and removing the old name (which
// never replaces), a folder by a rename after a check; nothing is flushed.
std::shared_ptr<FileOps> portableFileOps();

}  // namespace brindle::files
