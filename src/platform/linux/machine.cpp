/*
 * Answers questions about the local machine: whether root alone controls a file, what the host is
 * called, and where a managed relay address may come from. The relay sources are callables, so the
 * environment and the file are looked at when each one is called.
 */
#include "platform/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/folders.h"

namespace brindle::platform {
namespace fs = std::filesystem;

bool adminOnlyFile(const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    if (ec) return false;
    // Nobody but root may write any part of the path, or someone could swap the file.
    auto safe = [](const struct stat& st) {
        // Group write is accepted only for group 0: mode 0664 passes as root:root but fails with
        // group 100.
        const bool groupWritable = (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0;
        return st.st_uid == 0 && !(st.st_mode & S_IWOTH) && !groupWritable;
    };
    struct stat st {};
    if (::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !safe(st)) return false;
    // Tests every parent up to and including the root, so /etc/a/b checks /etc/a, /etc and then /.
    for (fs::path dir = absolute.parent_path();; dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !safe(st)) return false;
        if (dir == dir.root_path()) return true;
    }
}

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte is held back and stays zero, so a truncated name is still terminated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

config::ManagedRelaySources managedRelaySources() {
    return config::ManagedRelaySources{
        []() -> std::optional<std::string> {
            const char* v = std::getenv("QEL_RELAY_URL");
            // Only an unset variable counts as absent; an empty one is passed on as an empty
            // string.
            if (!v) return std::nullopt;
            return std::string(v);
        },
        []() -> std::optional<fs::path> {
            const fs::path file("/etc/Corvanel/Brindle/relay.url");
            if (!adminOnlyFile(file)) return std::nullopt;
            return file;
        },
        [] { return executableDirectory(); },
    };
}

}  // namespace brindle::platform
