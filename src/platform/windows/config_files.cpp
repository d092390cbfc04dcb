#include "platform/config_files.h"

#include <utility>

#include "platform/windows/win_text.h"

namespace brindle::platform {
namespace {
namespace fs = std::filesystem;

std::string lastError() { return "error " + std::to_string(GetLastError()); }

// A reader holds a file open for the moment it takes to read a small file: two seconds in all.
constexpr int kRenameAttempts = 200;
constexpr DWORD kRenamePauseMs = 10;

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

private:
    HANDLE h_;
};

class FileLock final : public config::ConfigFiles::Lock {
public:
    explicit FileLock(HANDLE h) : h_(h) {}
    ~FileLock() override { CloseHandle(h_); }  // closing lets go of the lock

private:
    HANDLE h_;
};

class WindowsConfigFiles final : public config::ConfigFiles {
public:
    Status replace(const fs::path& path, std::string_view text) const override {
        const fs::path tmp = config::uniqueTempPath(path);
        {
            // CREATE_NEW: a file someone placed under this name is never written through.
            Handle out(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (out.get() == INVALID_HANDLE_VALUE) return fail("cannot write " + tmp.string() + ": " + lastError());
            DWORD done = 0;
            bool good = text.size() <= MAXDWORD &&
                        WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
                        done == text.size() && FlushFileBuffers(out.get());
            if (!good) {
                std::string why = lastError();
                CloseHandle(out.release());
                DeleteFileW(tmp.c_str());
                return fail("cannot write " + tmp.string() + ": " + why);
            }
        }
        // Write-through: the rename is on disk when this returns. A reader that has the file
        // open without sharing deletion (any C runtime stream) holds the rename off until it
        // closes; Windows tells nobody when that happens, so it is tried again for a while.
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ok();
            const DWORD error = GetLastError();
            if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == kRenameAttempts) {
                DeleteFileW(tmp.c_str());
                return fail("cannot replace " + path.string() + ": error " + std::to_string(error));
            }
            Sleep(kRenamePauseMs);
        }
    }

    Result<std::unique_ptr<Lock>> lock(const fs::path& lockFile) const override {
        HANDLE h = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail("cannot open " + lockFile.string() + ": " + lastError());
        OVERLAPPED at{};
        // Holders keep it for one read-modify-write of a small file, so waiting is brief.
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
            std::string why = lastError();
            CloseHandle(h);
            return fail("cannot lock " + lockFile.string() + ": " + why);
        }
        return std::unique_ptr<Lock>(std::make_unique<FileLock>(h));
    }
};

}  // namespace

std::unique_ptr<config::ConfigFiles> makeConfigFiles() { return std::make_unique<WindowsConfigFiles>(); }

}  // namespace brindle::platform
