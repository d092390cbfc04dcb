/*
 * Exercises the way a file travels: read ahead in pieces, hashed on a worker, and written to disk
 * on the receiving side. The tests share no state. Those that touch the disk work in their own
 * temporary directory, and expected contents come from one repeating pattern, so results can be
 * compared byte for byte.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/files/chunk_reader.h"
#include "core/files/hash_worker.h"
#include "core/files/incoming.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace brindle::files;
using testing::readFile;
using testing::writeFile;

// The period of 23 divides none of the piece sizes used here, so a misplaced piece changes the
// text: offset 3000 starts with 'k', since 3000 % 23 is 10.
std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

TEST(ReadAhead, PiecesCoverTheFileInOrderWithRoomInFront) {
    testing::TempDir dir;
    const std::string text = patterned(10000);
    writeFile(dir / "f.bin", text);
    ChunkReader reader(dir / "f.bin", "f.bin", text.size(), 5, [] { return std::size_t{3000}; });
    std::string got;
    std::vector<std::uint64_t> offsets;
    // Stops on the byte count, so next() is not called again after the last piece, the 1000 bytes
    // at offset 9000.
    while (got.size() < text.size()) {
        auto piece = reader.next();
        ASSERT_TRUE(piece) << piece.error().message();
        ASSERT_EQ(piece->buffer.size(), 5 + piece->size);
        offsets.push_back(piece->offset);
        got.append(piece->buffer.begin() + 5, piece->buffer.end());
    }
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 3000, 6000, 9000}));
    EXPECT_EQ(got, text);
}

TEST(ReadAhead, TellsAMissingOrShrunkFileAndStopsWhileFarAhead) {
    testing::TempDir dir;
    writeFile(dir / "short.bin", patterned(5000));
    {
        // Construction does not report the missing file; the error comes from the first next() and
        // carries the name passed second, not the path.
        ChunkReader missing(dir / "none.bin", "none.bin", 10, 0, [] { return std::size_t{4}; });
        auto piece = missing.next();
        ASSERT_FALSE(piece);
        EXPECT_EQ(piece.error().message(), "cannot read \"none.bin\"");
    }
    {
        // 8000 bytes are announced but 5000 exist: the first 4000 arrive, then only 1000 are left
        // for the second piece.
        ChunkReader shrunk(dir / "short.bin", "short.bin", 8000, 0, [] { return std::size_t{4000}; });
        ASSERT_TRUE(shrunk.next());
        auto piece = shrunk.next();
        ASSERT_FALSE(piece);
        EXPECT_EQ(piece.error().message(), "\"short.bin\" changed while it was sent");
    }
    // Nobody takes its pieces: the thread waits on a full queue, and leaving ends it.
    const std::string big = patterned(1 << 20);
    writeFile(dir / "big.bin", big);
    std::atomic<int> asked{0};
    {
        ChunkReader idle(dir / "big.bin", "big.bin", big.size(), 0, [&] {
            ++asked;
            return std::size_t{1024};
        });
        ASSERT_TRUE(idle.next());
    }
    // Beyond a full queue, this leaves room for the piece taken above and one more size asked for
    // while waiting. Reading the whole file would take 1024 pieces.
    EXPECT_LE(asked.load(), static_cast<int>(kReadAhead) + 2);
}

TEST(HashWorker, DigestsEachFileApartAndRunsTasksAfterWhatCameBefore) {
    HashWorker worker;
    const auto bytes = [](const std::string& s) { return std::make_shared<const Bytes>(s.begin(), s.end()); };
    std::vector<std::string> done;
    worker.add(bytes("ab"));
    // The task sits between two pieces of one file and must not split the digest. It writes done
    // without a lock, so done is read only after finish().
    worker.then([&] { done.push_back("after ab"); });
    worker.add(bytes("c"));
    EXPECT_EQ(worker.finish(), crypto::sha256(asBytes(std::string("abc"))));
    EXPECT_EQ(done, std::vector<std::string>{"after ab"});
    worker.add(bytes("xyz"));
    EXPECT_EQ(worker.finish(), crypto::sha256(asBytes(std::string("xyz"))));
    // Left with pieces queued, it ends anyway.
    for (std::size_t i = 0; i < kHashAhead; ++i) worker.add(bytes(patterned(4096)));
}

// Counts the write-backs a large file asks for on its way in.
class CountingOps : public FileOps {
public:
    RenameResult renameNoReplace(const fs::path& from, const fs::path& to) override {
        return inner->renameNoReplace(from, to);
    }
    Status flushFile(const fs::path& file) override { return inner->flushFile(file); }
    // Only counts and starts no write-back, while the other two calls reach the real operations.
    void startFlush(const fs::path&) override { ++started; }
    std::shared_ptr<FileOps> inner = portableFileOps();
    std::atomic<int> started{0};
};

TEST(ReceivingLarge, IsWrittenBackOnItsWayAndLandsWhole) {
    testing::TempDir dir;
    auto ops = std::make_shared<CountingOps>();
    // Two full intervals plus 1000 bytes: the remainder falls short of a third, hence exactly two
    // write-backs below.
    const std::string text = patterned(static_cast<std::size_t>(2 * kFlushEvery + 1000));
    IncomingTransfer t(dir.path(), 3, 1, static_cast<std::int64_t>(text.size()), ops);
    ASSERT_TRUE(t.entry(0, "big.bin", static_cast<std::int64_t>(text.size()), false));
    constexpr std::size_t kPiece = 256 * 1024;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const std::string piece = text.substr(at, kPiece);
        ASSERT_TRUE(t.data(0, static_cast<std::int64_t>(at), std::make_shared<const Bytes>(piece.begin(), piece.end())));
    }
    auto saved = t.end(0, lowerHex(crypto::sha256(asBytes(text))));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(ops->started.load(), 2);
    EXPECT_EQ(readFile(saved->savedTo), text);
}

}  // namespace
}  // namespace brindle
