#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace brindle::platform {

namespace {

class LinuxFileOps final : public files::FileOps {
public:
    files::RenameResult renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return files::RenameResult::renamed;
        if (errno == EEXIST) return files::RenameResult::exists;
        // File systems without renameat2 flags: a hard link never replaces either.
        if (errno == EINVAL || errno == ENOSYS) {
            if (::link(from.c_str(), to.c_str()) == 0) {
                ::unlink(from.c_str());
                return files::RenameResult::renamed;
            }
            if (errno == EEXIST) return files::RenameResult::exists;
        }
        return files::RenameResult::failed;
    }

    Status flushFile(const std::filesystem::path& file) override {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return fail("cannot open the file to flush it");
        const int r = ::fsync(fd);
        ::close(fd);
        if (r != 0) return fail("flushing the file failed");
        return ok();
    }
    void startFlush(const std::filesystem::path& file) override {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return;  // flushFile tells
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
};

}  // namespace

std::shared_ptr<files::FileOps> systemFileOps() { return std::make_shared<LinuxFileOps>(); }

}  // namespace brindle::platform
