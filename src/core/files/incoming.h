#pragma once
// One transfer being received into a destination folder. Every file is written under a
// temporary name (a top-level folder is built under one too), checked for its size and
// SHA-256 when its end arrives, flushed, and only then renamed to its final name, which never
// replaces anything there ("a (1).txt"). Whatever breaks the rules fails with a message fit
// for both users, and abort() (also the destructor) leaves nothing behind.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/crypto/crypto.h"
#include "core/files/file_ops.h"
#include "core/files/hash_worker.h"

namespace brindle::files {

// Every this many bytes of a file the disk is asked to start writing them.
inline constexpr std::int64_t kFlushEvery = 16 << 20;

struct IncomingLimits {
    std::uint64_t maxBytes = std::uint64_t{64} << 30;  // one transfer's bytes
    std::size_t maxEntries = 100000;
};

// Why an offer of `count` entries and `bytes` bytes into `destination` is refused; nothing
// when it may start. Creates the destination when it is missing.
[[nodiscard]] std::optional<std::string> offerRefusal(const std::filesystem::path& destination, std::int64_t count,
                                                      std::int64_t bytes, const IncomingLimits& limits);

// A SHA-256 as the protocol writes it: 64 lower-case hex digits.
[[nodiscard]] std::string lowerHex(const std::array<std::uint8_t, 32>& digest);

// A file or top-level folder that reached its final name.
struct SavedItem {
    std::string path;                 // as the sender named it
    std::filesystem::path savedTo;    // where it is now
    std::uint64_t size = 0;           // 0 for a folder
    bool folder = false;
};

class IncomingTransfer {
public:
    IncomingTransfer(std::filesystem::path destination, std::uint64_t id, std::int64_t count, std::int64_t bytes,
                     std::shared_ptr<FileOps> ops);
    ~IncomingTransfer();
    IncomingTransfer(const IncomingTransfer&) = delete;
    IncomingTransfer& operator=(const IncomingTransfer&) = delete;

    // The next entry (indices count up from 0).
    [[nodiscard]] Status entry(std::int64_t index, const std::string& path, std::int64_t size, bool folder);
    [[nodiscard]] Status data(std::int64_t index, std::int64_t offset, ByteView bytes);
    // The same, keeping `bytes` until they are hashed (which overlaps the writing of what follows).
    [[nodiscard]] Status data(std::int64_t index, std::int64_t offset, std::shared_ptr<const Bytes> bytes);
    // A file's end with the SHA-256 of its bytes; a top-level file lands at its final name here
    // (returned); a file inside a folder is told too, with the folder's temporary place.
    [[nodiscard]] Result<SavedItem> end(std::int64_t index, const std::string& sha256);
    // Every entry arrived and ended.
    bool complete() const;
    // After complete(): the top-level folders move to their final names.
    [[nodiscard]] Result<std::vector<SavedItem>> finish();
    // Removes whatever was written; final names already taken stay.
    void abort();

    std::uint64_t bytesDone() const { return bytesDone_; }
    std::size_t filesDone() const { return filesDone_; }

private:
    struct Top {
        std::string name;
        std::filesystem::path temp;
        bool folder = false;
    };
    [[nodiscard]] Status refuse(const std::string& path, const std::string& why);
    void closeCurrent();

    const std::filesystem::path destination_;
    const std::uint64_t id_;
    const std::int64_t count_;
    const std::int64_t bytes_;
    std::shared_ptr<FileOps> ops_;

    std::int64_t next_ = 0;           // the index the next entry must have
    std::int64_t declared_ = 0;       // entry sizes so far
    std::vector<Top> tops_;           // top-level items still under temporary names
    std::set<std::string> paths_;     // every path so far
    std::set<std::string> folders_;   // the folders among them
    // The file being received.
    std::optional<std::int64_t> current_;
    std::string currentPath_;
    std::filesystem::path currentFile_;
    std::int64_t currentSize_ = 0;
    std::int64_t currentGot_ = 0;
    std::int64_t unflushed_ = 0;  // bytes written since the disk was last asked to catch up
    std::ofstream out_;
    std::unique_ptr<HashWorker> hasher_;  // from the first file on
    std::int64_t ended_ = 0;  // entries whose data is all in (folders count at once)
    std::uint64_t bytesDone_ = 0;
    std::size_t filesDone_ = 0;
    bool finished_ = false;
};

// "a.txt", "a (1).txt", "a (2).txt"…: the first free name for `name` in `folder`, moving `from`
// there without replacing anything.
[[nodiscard]] Result<std::filesystem::path> moveToFreeName(FileOps& ops, const std::filesystem::path& from,
                                                           const std::filesystem::path& folder,
                                                           const std::string& name, bool isFolder);

}  // namespace brindle::files
