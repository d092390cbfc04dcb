/*
 * Checks an offer, then receives its entries one at a time: entry() opens a file, data() appends
 * to it and queues the same bytes for hashing, and end() compares size and digest before the file
 * may take its final name. What still has a temporary name is listed in tops_; end() takes a
 * top-level file off that list, finish() takes off the folders, and abort() deletes whatever is
 * left on it. The counters for index, declared size and received bytes hold the sender to the
 * order and amounts it announced.
 */
#include "core/files/incoming.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

#include "core/files/safe_name.h"

namespace brindle::files {

namespace fs = std::filesystem;

namespace {

// Room left beside a transfer, so a disk is never filled to the last byte.
constexpr std::uint64_t kSpaceMargin = 64ull << 20;
constexpr int kMaxNumbered = 9999;

std::string inQuotes(const std::string& path) { return "\"" + displayName(path) + "\""; }

}  // namespace

std::string lowerHex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : digest) {
        // The high half of the byte comes first: 0xaf gives "af".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::optional<std::string> offerRefusal(const fs::path& destination, std::int64_t count, std::int64_t bytes,
                                        const IncomingLimits& limits) {
    if (count < 1 || bytes < 0) return "The offer is malformed";
    if (static_cast<std::uint64_t>(count) > limits.maxEntries)
        return "Too many files: at most " + std::to_string(limits.maxEntries) + " at once";
    if (static_cast<std::uint64_t>(bytes) > limits.maxBytes)
        return "Too large: at most " + humanSize(limits.maxBytes) + " at once";
    std::error_code ec;
    fs::create_directories(destination, ec);
    // This check decides, not the result of creating the folder, so one that already exists is
    // fine.
    if (!fs::is_directory(destination, ec)) return "The folder for received files is not available";
    const auto space = fs::space(destination, ec);
    if (ec) return "The folder for received files is not available";
    // The sum cannot overflow, as `bytes` was checked to be non-negative and came from a signed
    // 64-bit value. An offer of 100 MiB needs 164 MiB free.
    if (space.available < static_cast<std::uint64_t>(bytes) + kSpaceMargin)
        return "Not enough free space: " + humanSize(space.available) + " free";
    return std::nullopt;
}

Result<fs::path> moveToFreeName(FileOps& ops, const fs::path& from, const fs::path& folder, const std::string& name,
                                bool isFolder) {
    const fs::path plain = pathFromUtf8(name);
    // A folder's name is kept whole, so "v1.2" becomes "v1.2 (1)" and not "v1 (1).2". A file is
    // split at its last dot: "a.tar.gz" becomes "a.tar (1).gz".
    const std::string stem = isFolder ? name : utf8Of(plain.stem());
    const std::string ext = isFolder ? std::string() : utf8Of(plain.extension());
    for (int n = 0; n <= kMaxNumbered; ++n) {
        const fs::path to = folder / pathFromUtf8(n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
        // The rename itself tells whether the name is taken; a separate check beforehand could be
        // out of date by the time of the move.
        switch (ops.renameNoReplace(from, to)) {
        case RenameResult::renamed:
            return to;
        case RenameResult::exists:
            continue;
        case RenameResult::failed:
            return fail("Cannot save " + inQuotes(name));
        }
    }
    return fail("Cannot save " + inQuotes(name) + ": too many files of that name");
}

IncomingTransfer::IncomingTransfer(fs::path destination, std::uint64_t id, std::int64_t count, std::int64_t bytes,
                                   std::shared_ptr<FileOps> ops)
    : destination_(std::move(destination)), id_(id), count_(count), bytes_(bytes), ops_(std::move(ops)) {}

IncomingTransfer::~IncomingTransfer() {
    // finish() sets finished_ only after its last move, so a transfer that failed midway is still
    // cleaned up here.
    if (!finished_) abort();
}

Status IncomingTransfer::refuse(const std::string& path, const std::string& why) {
    return fail("Refused " + inQuotes(path) + ": " + why);
}

Status IncomingTransfer::entry(std::int64_t index, const std::string& path, std::int64_t size, bool folder) {
    if (current_) return refuse(currentPath_, "a new entry began before its end");
    if (index != next_ || index >= count_) return fail("Refused an entry out of order");
    auto names = splitSafePath(path);
    if (!names) return refuse(path, names.error().message());
    if (size < 0 || (folder && size != 0)) return refuse(path, "a wrong size");
    // Written as a subtraction so that a huge size cannot overflow a sum. With 100 bytes offered
    // and 70 declared, a size of 40 is refused because only 30 remain.
    if (size > bytes_ - declared_) return refuse(path, "more data than the offer said");
    if (!paths_.insert(path).second) return refuse(path, "the same name twice");
    if (names->size() > 1) {
        // For "a/b/c.txt" the folder "a/b" must be known, and it was itself accepted only after
        // "a".
        const std::string parent = path.substr(0, path.rfind('/'));
        if (!folders_.contains(parent)) return refuse(path, "its folder was not sent first");
    }
    ++next_;
    declared_ += size;
    // The temporary name is random, so nothing a local user put there in advance is reused.
    std::random_device random;
    const std::string tempName = ".brindle-" + std::to_string(id_) + "-" + std::to_string(index) + "-" +
                                 std::to_string(random()) + ".part";
    fs::path target;
    if (names->size() == 1) {
        target = destination_ / tempName;
        tops_.push_back({(*names)[0], target, folder});
    } else {
        // The top folder was sent first (its parents were checked above, one by one).
        auto top = std::find_if(tops_.begin(), tops_.end(), [&](const Top& t) { return t.folder && t.name == (*names)[0]; });
        if (top == tops_.end()) return refuse(path, "its folder was not sent first");
        target = top->temp;
        // Only the top folder has a temporary name; below it the real names are used, so
        // "a/b/c.txt" goes to b/c.txt inside the temporary folder and one rename at the end moves
        // the whole tree.
        for (std::size_t i = 1; i < names->size(); ++i) target /= pathFromUtf8((*names)[i]);
    }
    std::error_code ec;
    // Links are not followed, so even a dangling link at this place counts as taken and is not
    // written through.
    if (fs::exists(fs::symlink_status(target, ec))) return refuse(path, "cannot be written");
    if (folder) {
        folders_.insert(path);
        if (!fs::create_directory(target, ec)) return refuse(path, "the folder cannot be made");
        ++ended_;
        return ok();
    }
    out_.open(target, std::ios::binary | std::ios::trunc);
    if (!out_) return refuse(path, "cannot be written");
    // One worker serves all files of the transfer; a transfer of folders alone starts no thread.
    if (!hasher_) hasher_ = std::make_unique<HashWorker>();
    current_ = index;
    currentPath_ = path;
    currentFile_ = target;
    currentSize_ = size;
    currentGot_ = 0;
    unflushed_ = 0;
    return ok();
}

Status IncomingTransfer::data(std::int64_t index, std::int64_t offset, ByteView bytes) {
    // Copied because the hashing thread may read the bytes after the caller's buffer is gone.
    return data(index, offset, std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
}

Status IncomingTransfer::data(std::int64_t index, std::int64_t offset, std::shared_ptr<const Bytes> shared) {
    const ByteView bytes(*shared);
    if (!current_ || *current_ != index) {
        if (index < next_) return fail("Refused data after the end of an entry");
        return fail("Refused data for an entry that did not begin");
    }
    // Pieces must follow each other without gap or overlap, because the file is written and hashed
    // as one stream.
    if (offset != currentGot_) return refuse(currentPath_, "its data arrived out of order");
    if (static_cast<std::int64_t>(bytes.size()) > currentSize_ - currentGot_)
        return refuse(currentPath_, "more data than its declared size");
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return refuse(currentPath_, "writing failed (is the disk full?)");
    // Once handed over, the data may be freed by the hashing thread; the lines below use only the
    // size, which the view holds itself.
    hasher_->add(std::move(shared));
    currentGot_ += static_cast<std::int64_t>(bytes.size());
    bytesDone_ += bytes.size();
    unflushed_ += static_cast<std::int64_t>(bytes.size());
    // With pieces of 1 MiB, every sixteenth one gets here.
    if (unflushed_ >= kFlushEvery) {
        // Written back on the way, the file's end does not wait for all of it at once; the
        // write-back's own work goes to the hashing thread, which has time to spare.
        unflushed_ = 0;
        // Empties the stream's own buffer first, so the system already has the bytes that
        // startFlush is to write out.
        out_.flush();
        // The task holds its own copies of the pointer and the path, as currentFile_ may change
        // before it runs.
        hasher_->then([ops = ops_, file = currentFile_] { ops->startFlush(file); });
    }
    return ok();
}

void IncomingTransfer::closeCurrent() {
    if (out_.is_open()) out_.close();
    current_.reset();
}

Result<SavedItem> IncomingTransfer::end(std::int64_t index, const std::string& sha256) {
    if (!current_ || *current_ != index) return fail("Refused the end of an entry that did not begin");
    const std::string path = currentPath_;
    const fs::path file = currentFile_;
    const auto size = static_cast<std::uint64_t>(currentSize_);
    const bool whole = currentGot_ == currentSize_;
    // Flushed before the stream is checked, so an error in writing the last buffered bytes is
    // still noticed.
    out_.flush();
    const bool written = static_cast<bool>(out_);
    closeCurrent();
    // Called before any of the checks can return, so the digest of a failed file does not mix into
    // the next one. It also waits for the startFlush tasks queued earlier, which use the file's
    // temporary name.
    const std::string got = lowerHex(hasher_->finish());
    if (!whole) return fail(refuse(path, "less data than its declared size").error());
    if (!written) return fail(refuse(path, "writing failed (is the disk full?)").error());
    std::string want;
    // Lower-cased so that a digest sent in capitals matches too.
    for (char c : sha256) want.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (want != got) return fail(refuse(path, "it does not match its SHA-256").error());
    // Flushed before the rename, so a file does not get its final name while its flush has failed.
    if (auto st = ops_->flushFile(file); !st) return fail(refuse(path, "flushing failed").error());
    ++ended_;
    ++filesDone_;
    SavedItem saved{path, file, size, false};
    if (path.find('/') == std::string::npos) {
        // The last of tops_ is this file, since entry() accepts nothing new while a file is open.
        auto at = moveToFreeName(*ops_, file, destination_, tops_.back().name, false);
        if (!at) return fail(at.error());
        tops_.pop_back();
        saved.savedTo = *at;
    }
    return saved;
}

// Both counts are needed: next_ tells that each entry began, ended_ that each one was finished.
bool IncomingTransfer::complete() const { return next_ == count_ && ended_ == count_ && !current_; }

Result<std::vector<SavedItem>> IncomingTransfer::finish() {
    std::vector<SavedItem> saved;
    while (!tops_.empty()) {
        Top top = tops_.front();
        auto at = moveToFreeName(*ops_, top.temp, destination_, top.name, true);
        if (!at) return fail(at.error());
        // Removed one by one after each move, so if a later folder fails, abort() deletes only
        // those not yet moved.
        tops_.erase(tops_.begin());
        saved.push_back({top.name, *at, 0, true});
    }
    finished_ = true;
    return saved;
}

void IncomingTransfer::abort() {
    closeCurrent();
    // Destroying the worker joins its thread, so no queued task touches the files while they are
    // removed.
    hasher_.reset();
    std::error_code ec;
    // Entries inside a folder need no list of their own, as they lie under its temporary folder.
    for (const auto& top : tops_) fs::remove_all(top.temp, ec);
    tops_.clear();
    finished_ = true;
}

}  // namespace brindle::files
