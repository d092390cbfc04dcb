#include "platform/file_ops.h"

#include <windows.h>

namespace brindle::platform {

namespace {

class WindowsFileOps final : public files::FileOps {
public:
    files::RenameResult renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
        if (MoveFileExW(from.c_str(), to.c_str(), 0)) return files::RenameResult::renamed;
        const DWORD e = GetLastError();
        if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return files::RenameResult::exists;
        return files::RenameResult::failed;
    }

    Status flushFile(const std::filesystem::path& file) override {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail("cannot open the file to flush it");
        const BOOL flushed = FlushFileBuffers(h);
        CloseHandle(h);
        if (!flushed) return fail("flushing the file failed");
        return ok();
    }
};

}  // namespace

std::shared_ptr<files::FileOps> systemFileOps() { return std::make_shared<WindowsFileOps>(); }

}  // namespace brindle::platform
