#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/files/file_ops.h"
#include "core/files/incoming.h"
#include "core/files/outgoing.h"
#include "core/files/safe_name.h"
#include "support/temp_dir.h"
#include "support/file_tree.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace brindle::files;
using testing::listing;
using testing::readFile;
using testing::writeFile;

std::string shaOf(const std::string& text) { return lowerHex(crypto::sha256(asBytes(text))); }

TEST(SafeName, TellsWhyANameCannotBeUsed) {
    struct Case {
        std::string name;
        bool fine;
    };
    const std::vector<Case> cases = {
        {"report.txt", true},
        {"Ünïcödé 文件.pdf", true},
        {".hidden", true},
        {"CONSOLE.txt", true},
        {"COM10", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:evil", false},
        {std::string("nul\0byte", 8), false},
        {"tab\there", false},
        {"bell\x7f", false},
        {"CON", false},
        {"con.txt", false},
        {"Prn", false},
        {"AUX.tar.gz", false},
        {"NUL ", false},
        {"COM1", false},
        {"lpt9.log", false},
        {"trailing.", false},
        {"trailing ", false},
        {"what?", false},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases) {
        auto problem = nameProblem(c.name);
        EXPECT_EQ(!problem.has_value(), c.fine) << displayName(c.name) << ": " << problem.value_or("fine");
    }
}

TEST(SafeName, ChecksEveryLevelOfAPath) {
    EXPECT_EQ(splitSafePath("Photos/2024/a.jpg").value(), (std::vector<std::string>{"Photos", "2024", "a.jpg"}));
    for (const std::string bad : {"../x", "a/../b", "/etc/passwd", "\\\\server\\share", "a//b", "a/", "C:/x",
                                  "a/CON/b", "a/b\\c"})
        EXPECT_FALSE(splitSafePath(bad)) << bad;
    std::string deep;
    for (int i = 0; i < 33; ++i) deep += (i ? "/d" : "d");
    EXPECT_FALSE(splitSafePath(deep));
}

TEST(SafeName, ShowsSizesAsFileManagersDo) {
    EXPECT_EQ(humanSize(0), "0 bytes");
    EXPECT_EQ(humanSize(1), "1 byte");
    EXPECT_EQ(humanSize(999), "999 bytes");
    EXPECT_EQ(humanSize(1500), "1.5 KB");
    EXPECT_EQ(humanSize(1'500'000), "1.5 MB");
    EXPECT_EQ(humanSize(999'999), "1.0 MB");
    EXPECT_EQ(humanSize(3'200'000'000), "3.2 GB");
}

class Receiving : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path dest = dir / "Downloads";
    std::shared_ptr<FileOps> ops = portableFileOps();

    void SetUp() override { fs::create_directories(dest); }
    std::unique_ptr<IncomingTransfer> transfer(std::int64_t count, std::int64_t bytes) {
        return std::make_unique<IncomingTransfer>(dest, 7, count, bytes, ops);
    }
};

TEST_F(Receiving, AFileAndAFolderLandWholeUnderNamesThatReplaceNothing) {
    writeFile(dest / "a.txt", "already here");
    fs::create_directories(dest / "Photos");
    auto t = transfer(4, 10);
    ASSERT_TRUE(t->entry(0, "a.txt", 5, false));
    ASSERT_TRUE(t->data(0, 0, asBytes(std::string("hel"))));
    ASSERT_TRUE(t->data(0, 3, asBytes(std::string("lo"))));
    auto saved = t->end(0, shaOf("hello"));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->savedTo, dest / "a (1).txt");
    ASSERT_TRUE(t->entry(1, "Photos", 0, true));
    ASSERT_TRUE(t->entry(2, "Photos/sub", 0, true));
    ASSERT_TRUE(t->entry(3, "Photos/sub/b.jpg", 5, false));
    ASSERT_TRUE(t->data(3, 0, asBytes(std::string("world"))));
    ASSERT_TRUE(t->end(3, shaOf("world")));
    // Until the transfer is whole, the folder is not under its final name.
    EXPECT_FALSE(fs::exists(dest / "Photos (1)"));
    ASSERT_TRUE(t->complete());
    auto tops = t->finish();
    ASSERT_TRUE(tops) << tops.error().message();
    ASSERT_EQ(tops->size(), 1u);
    EXPECT_EQ(tops->front().savedTo, dest / "Photos (1)");
    EXPECT_EQ(readFile(dest / "a.txt"), "already here");
    EXPECT_EQ(readFile(dest / "a (1).txt"), "hello");
    EXPECT_EQ(readFile(dest / "Photos (1)/sub/b.jpg"), "world");
    EXPECT_EQ(listing(dest), (std::vector<std::string>{"Photos", "Photos (1)", "Photos (1)/sub", "Photos (1)/sub/b.jpg",
                                                       "a (1).txt", "a.txt"}));
}

// What a hostile sender may try; each is refused with a message and leaves nothing behind.
TEST_F(Receiving, RefusesHostileInputAndLeavesNoPartialFile) {
    using Step = std::function<Status(IncomingTransfer&)>;
    auto entry = [](std::int64_t i, std::string path, std::int64_t size, bool folder = false) -> Step {
        return [=](IncomingTransfer& t) { return t.entry(i, path, size, folder); };
    };
    auto data = [](std::int64_t i, std::int64_t offset, std::string bytes) -> Step {
        return [=](IncomingTransfer& t) { return t.data(i, offset, asBytes(bytes)); };
    };
    auto end = [](std::int64_t i, std::string sha) -> Step {
        return [=](IncomingTransfer& t) -> Status {
            auto r = t.end(i, sha);
            if (!r) return fail(r.error());
            return ok();
        };
    };
    struct Case {
        std::string what;
        std::vector<Step> steps;
        std::string message;  // part of the refusal
    };
    const std::vector<Case> cases = {
        {"a parent reference", {entry(0, "../evil.txt", 1)}, "the name \"..\""},
        {"a nested parent reference", {entry(0, "d", 0, true), entry(1, "d/../../evil", 1)}, "the name \"..\""},
        {"an absolute path", {entry(0, "/tmp/evil", 1)}, "an absolute path"},
        {"a device name", {entry(0, "CON", 1)}, "device name"},
        {"a NUL byte", {entry(0, std::string("a\0b", 3), 1)}, "NUL"},
        {"a 300-character name", {entry(0, std::string(300, 'x'), 1)}, "longer than 255 bytes"},
        {"more data than declared", {entry(0, "a.txt", 2), data(0, 0, "abc")}, "more data than its declared size"},
        {"less data than declared", {entry(0, "a.txt", 5), data(0, 0, "abc"), end(0, shaOf("abc"))},
         "less data than its declared size"},
        {"a wrong hash", {entry(0, "a.txt", 3), data(0, 0, "abc"), end(0, shaOf("abd"))}, "does not match its SHA-256"},
        {"data after the end", {entry(0, "a.txt", 3), data(0, 0, "abc"), end(0, shaOf("abc")), data(0, 3, "x")},
         "after the end"},
        {"entries over the offer's size", {entry(0, "a.txt", 11)}, "more data than the offer said"},
        {"data out of order", {entry(0, "a.txt", 4), data(0, 2, "ab")}, "out of order"},
        {"an entry out of order", {entry(1, "a.txt", 1)}, "out of order"},
        {"a file in a folder never sent", {entry(0, "d/a.txt", 1)}, "its folder was not sent first"},
        {"the same name twice", {entry(0, "d", 0, true), entry(1, "d", 0, true)}, "the same name twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto t = transfer(3, 10);
            Status last = ok();
            for (const auto& step : c.steps) {
                last = step(*t);
                if (!last) break;
            }
            ASSERT_FALSE(last);
            EXPECT_NE(last.error().message().find(c.message), std::string::npos) << last.error().message();
            t->abort();
        }
        // A file whole before the refusal stays; nothing else is left, inside or outside.
        auto left = listing(dest);
        std::erase(left, "a.txt");
        EXPECT_TRUE(left.empty()) << left.front();
        fs::remove_all(dest);
        fs::create_directories(dest);
        EXPECT_TRUE(listing(dir.path()) == std::vector<std::string>{"Downloads"});
    }
}

TEST_F(Receiving, ABrokenTransferLeavesOnlyWhatWasWhole) {
    {
        auto t = transfer(3, 10);
        ASSERT_TRUE(t->entry(0, "whole.txt", 2, false));
        ASSERT_TRUE(t->data(0, 0, asBytes(std::string("ok"))));
        ASSERT_TRUE(t->end(0, shaOf("ok")));
        ASSERT_TRUE(t->entry(1, "Folder", 0, true));
        ASSERT_TRUE(t->entry(2, "Folder/half.bin", 8, false));
        ASSERT_TRUE(t->data(2, 0, asBytes(std::string("half"))));
        // The link breaks here: the transfer goes without a word.
    }
    EXPECT_EQ(listing(dest), std::vector<std::string>{"whole.txt"});
}

TEST_F(Receiving, OffersOverABoundOrTheFreeSpaceAreRefused) {
    IncomingLimits limits;
    limits.maxBytes = 1000;
    limits.maxEntries = 10;
    EXPECT_FALSE(offerRefusal(dest, 10, 1000, limits));
    EXPECT_NE(offerRefusal(dest, 11, 1, limits).value_or("").find("Too many files"), std::string::npos);
    EXPECT_NE(offerRefusal(dest, 1, 1001, limits).value_or("").find("Too large"), std::string::npos);
    EXPECT_TRUE(offerRefusal(dest, 0, 0, limits));
    limits.maxBytes = ~std::uint64_t{0} >> 1;
    EXPECT_NE(offerRefusal(dest, 1, std::int64_t{1} << 62, limits).value_or("").find("Not enough free space"),
              std::string::npos);
    // A missing folder is made.
    EXPECT_FALSE(offerRefusal(dest / "new" / "deeper", 1, 1, limits));
    EXPECT_TRUE(fs::is_directory(dest / "new" / "deeper"));
}

TEST(Outgoing, WalksFoldersWithoutFollowingLinks) {
    testing::TempDir dir;
    writeFile(dir / "pick/Docs/b.txt", "bb");
    writeFile(dir / "pick/Docs/a.txt", "a");
    writeFile(dir / "pick/single.bin", "12345");
    writeFile(dir / "outside/secret", "s");
    std::error_code ec;
    fs::create_directory_symlink(dir / "outside", dir / "pick/Docs/linked", ec);
    if (!ec) fs::create_symlink(dir / "outside/secret", dir / "pick/Docs/secret", ec);
    // Windows lets only some accounts make links.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    auto items = collectOutgoing({dir / "pick/Docs", dir / "pick/single.bin"});
    ASSERT_TRUE(items) << items.error().message();
    std::vector<std::string> paths;
    for (const auto& e : items->entries) paths.push_back(e.path + (e.folder ? "/" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"Docs/", "Docs/a.txt", "Docs/b.txt", "single.bin"}));
    EXPECT_EQ(items->totalBytes, 8u);
    EXPECT_EQ(items->fileCount, 3u);
    EXPECT_EQ(items->displayName, "2 items");
    EXPECT_EQ(items->skipped, (std::vector<std::string>{"Docs/linked: a symbolic link", "Docs/secret: a symbolic link"}));

    EXPECT_FALSE(collectOutgoing({dir / "pick/Docs", dir / "elsewhere/Docs"}));
    EXPECT_FALSE(collectOutgoing({dir / "missing"}));
    auto onlyLink = collectOutgoing({dir / "pick/Docs/linked"});
    ASSERT_FALSE(onlyLink);
    EXPECT_NE(onlyLink.error().message().find("symbolic link"), std::string::npos);
}

}  // namespace
}  // namespace brindle
