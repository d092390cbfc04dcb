/*
 * Saves configuration text so that a reader sees either the old file or the new one, and hands out
 * a lock for changes spanning a read and a write. replace writes and flushes a temporary file,
 * renames it over the target and then flushes the folder. It takes no lock itself: a caller that
 * reads, changes and saves has to hold the one from lock throughout.
 */
#include "platform/config_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace brindle::platform {
namespace {
namespace fs = std::filesystem;

std::string errnoText(int e) { return std::strerror(e); }

// Owns a descriptor and closes it on every return path. close() leaves -1 behind, so the
// destructor does not close the same number again, which could by then belong to another file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting what close reports (a write error can surface only here).
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// A write may take only part of the text, so the loop drops what was taken and continues with the
// rest; an interrupted call is simply repeated.
Status writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errnoText(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

class FileLock final : public config::ConfigFiles::Lock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); }  // closing lets go of the lock

private:
    int fd_;
};

class PosixConfigFiles final : public config::ConfigFiles {
public:
    Status replace(const fs::path& path, std::string_view text) const override {
        const fs::path tmp = config::uniqueTempPath(path);
        // O_EXCL: a file someone placed under this name is never written through.
        Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) return fail("cannot write " + tmp.string() + ": " + errnoText(errno));
        Status written = writeAll(out.get(), text);
        // Flushed before the rename; otherwise a crash could leave the new name pointing at
        // incomplete contents. Each step runs only if the ones before it succeeded, so the first
        // error is reported.
        if (written && ::fsync(out.get()) != 0) written = fail(errnoText(errno));
        if (written && out.close() != 0) written = fail(errnoText(errno));
        if (!written) {
            ::unlink(tmp.c_str());
            return fail("cannot write " + tmp.string() + ": " + written.error().message());
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            // Kept because unlink may overwrite errno.
            int e = errno;
            ::unlink(tmp.c_str());
            return fail("cannot replace " + path.string() + ": " + errnoText(e));
        }
        // The rename itself reaches the disk only with its folder.
        Fd dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The new file is already in place, so a failure to open or flush the folder does not fail
        // the save.
        if (dir.get() >= 0) (void)::fsync(dir.get());
        return ok();
    }

    Result<std::unique_ptr<Lock>> lock(const fs::path& lockFile) const override {
        // Each call opens the file anew, and flock belongs to that opening, so two callers within
        // one process exclude each other as well. The lock file is left in place afterwards.
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return fail("cannot open " + lockFile.string() + ": " + errnoText(errno));
        // Holders keep it for one read-modify-write of a small file, so waiting is brief.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail("cannot lock " + lockFile.string() + ": " + errnoText(e));
        }
        return std::unique_ptr<Lock>(std::make_unique<FileLock>(fd));
    }
};

}  // namespace

std::unique_ptr<config::ConfigFiles> makeConfigFiles() { return std::make_unique<PosixConfigFiles>(); }

}  // namespace brindle::platform
