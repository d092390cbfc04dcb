// One instance per user session: an advisory lock on a file in the session's runtime folder.
// The kernel drops the lock when the process ends, however it ends, so a crash never leaves a
// stale lock behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/single_instance.h"

namespace brindle::platform {
namespace {

const char* nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

std::string lockPath() {
    constexpr const char* kName = "CorvanelBrindleMVP.lock";
    // Tests point this at a folder of their own.
    if (const char* dir = nonEmptyEnv("BRINDLE_INSTANCE_DIR")) return std::string(dir) + "/" + kName;
    if (const char* dir = nonEmptyEnv("XDG_RUNTIME_DIR")) return std::string(dir) + "/" + kName;
    // /tmp is shared by every user, so the name carries the user ID. Not $TMPDIR: two
    // instances started with different values would not see each other.
    return "/tmp/CorvanelBrindleMVP-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

bool acquireSingleInstance() {
    const std::string path = lockPath();
    // O_NOFOLLOW: a symlink planted in a shared folder must not make us create or lock
    // another file. O_NONBLOCK: opening a planted FIFO must not hang start-up.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    // Without a usable lock file the program still runs; a second copy is the lesser harm.
    if (fd < 0) return true;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        // Someone else's file: its lock says nothing about our session.
        ::close(fd);
        return true;
    }

    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    // The descriptor stays open on purpose: closing it would release the lock.
    return true;
}

}  // namespace brindle::platform
