/*
 * Renames without replacing, using only std::filesystem, for use where no platform version is
 * supplied.
 */
#include "core/files/file_ops.h"

namespace brindle::files {

namespace {

class PortableFileOps final : public FileOps {
public:
    RenameResult renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is not taken for a folder
        // here.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(from, ec))) {
            if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return RenameResult::exists;
            std::filesystem::rename(from, to, ec);
            return ec ? RenameResult::failed : RenameResult::renamed;
        }
        // Making the link fails when `to` exists, so check and creation are one step and nothing
        // can slip in between.
        std::filesystem::create_hard_link(from, to, ec);
        if (ec) return ec == std::errc::file_exists ? RenameResult::exists : RenameResult::failed;
        std::filesystem::remove(from, ec);
        return RenameResult::renamed;
    }
    Status flushFile(const std::filesystem::path&) override { return ok(); }
};

}  // namespace

std::shared_ptr<FileOps> portableFileOps() { return std::make_shared<PortableFileOps>(); }

}  // namespace brindle::files
