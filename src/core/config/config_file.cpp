/*
 * Finds, reads and replaces the configuration file as a whole. A new version is written to a
 * temporary neighbour and moved over the old one by a rename, so a failed write never touches the
 * existing file. Failures come back as Status or Result values, and a missing file has a code of
 * its own because ConfigStore creates a new configuration in that case. ProcessLocalFiles offers
 * the same replacement behind the ConfigFiles interface, with a mutex as its lock.
 */
#include "core/config/config_file.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace brindle::config {
namespace fs = std::filesystem;

namespace {
constexpr std::uintmax_t kMaxConfigSize = 16 * 1024 * 1024;  // far above any real trusted list
}

fs::path configDirectoryUnder(const fs::path& appData) { return appData / "Corvanel" / "Brindle Test"; }

Status makeConfigDirectories(const fs::path& dir) {
    std::error_code ec;
    // Create each missing level so that every folder we create gets 0700. The root ("/" or
    // "C:\\") is taken whole: a bare drive name such as "C:" is no folder of its own.
    fs::path partial = dir.root_path();
    // Builds the path up one part at a time: for "/a/b" it tries "/a", then "/a/b". Folders that
    // already exist are skipped, so their permissions stay as they are.
    for (const auto& part : dir.relative_path()) {
        partial /= part;
        if (fs::is_directory(partial, ec)) continue;
        // Another process may have made it in the meantime; that is as good.
        if (!fs::create_directory(partial, ec) && ec && !fs::is_directory(partial))
            return fail("cannot create folder " + partial.string() + ": " + ec.message());
        fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    // Judges the result by what is there now, which also refuses an empty path.
    if (!fs::is_directory(dir, ec)) return fail("cannot create folder " + dir.string() + ": not a folder");
    return ok();
}

Result<std::string> readConfigFile(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    // A missing file can show up in ec as well as in the status, so that one code is let through
    // for the exists test below to report as notFound.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail("cannot read " + path.string() + ": " + ec.message());
    if (!fs::exists(status)) return fail("configuration file does not exist", ErrorCode::notFound);
    if (fs::is_directory(status)) return fail("cannot read " + path.string() + ": it is a folder");
    auto size = fs::file_size(path, ec);
    if (ec) return fail("cannot read " + path.string() + ": " + ec.message());
    // Checked before reading, so an oversized file is never loaded into memory. Exactly 16 MiB is
    // still accepted.
    if (size > kMaxConfigSize) return fail("configuration file is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path.string());
    std::ostringstream ss;
    // An empty file makes this set the fail bit on ss only, and the function returns an empty
    // string. decodeConfig then rejects that as invalid JSON.
    ss << in.rdbuf();
    if (in.bad()) return fail("cannot read " + path.string());
    return ss.str();
}

fs::path uniqueTempPath(const fs::path& path) {
    // The generator is shared by all callers and is not thread-safe, so each draw is made under
    // this mutex.
    static std::mutex mu;
    static std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t n;
    {
        std::lock_guard lk(mu);
        n = rng();
    }
    // Sixteen hex digits and the terminating zero. A draw of 255 turns "config.json" into
    // "config.json.00000000000000ff.tmp".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(n));
    // Staying in the folder of `path` keeps the later rename within one file system, where it can
    // replace the file in one step.
    fs::path tmp = path;
    tmp += std::string(".") + hex + ".tmp";
    return tmp;
}

Status replaceConfigFile(const fs::path& path, std::string_view text) {
    const fs::path tmp = uniqueTempPath(path);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + tmp.string());
        std::error_code ec;
        // Restrict before the contents go in.
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        out.close();
        // Stream errors persist, so this one test covers the write, the flush and the close. It
        // has to follow the close, which may be the first to report a full disk.
        if (!out) {
            fs::remove(tmp, ec);
            return fail("cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    // The block above has closed the stream by now; Windows would normally refuse to rename a file
    // that is still open.
    fs::rename(tmp, path, ec);
    if (ec) {
        // A separate code for the clean-up, so that ec still holds the rename's error for the
        // message.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail("cannot replace " + path.string() + ": " + ec.message());
    }
    return ok();
}

namespace {
class ProcessLocalFiles final : public ConfigFiles {
public:
    Status replace(const fs::path& path, std::string_view text) const override { return replaceConfigFile(path, text); }
    // The path is ignored: one static mutex serves all instances, so stores on different folders
    // also wait for each other. It is not recursive, so a thread that holds a Lock must release it
    // before asking for another.
    Result<std::unique_ptr<Lock>> lock(const fs::path&) const override {
        struct Held final : Lock {
            explicit Held(std::mutex& m) : lk(m) {}
            std::unique_lock<std::mutex> lk;
        };
        static std::mutex mu;
        return std::unique_ptr<Lock>(std::make_unique<Held>(mu));
    }
};
}  // namespace

std::unique_ptr<ConfigFiles> processLocalConfigFiles() { return std::make_unique<ProcessLocalFiles>(); }

}  // namespace brindle::config
