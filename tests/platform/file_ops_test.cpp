// This system's calls for received files: a rename that never replaces, a flush, and where
// the Downloads folder is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/file_ops.h"
#include "platform/folders.h"
#include "support/temp_dir.h"

namespace brindle::platform {
namespace {

namespace fs = std::filesystem;

std::string text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileOps, RenamesFilesAndFoldersOnlyOntoFreeNames) {
    testing::TempDir dir;
    auto ops = systemFileOps();
    std::ofstream(dir / "new.part") << "new";
    std::ofstream(dir / "taken.txt") << "old";
    EXPECT_EQ(ops->renameNoReplace(dir / "new.part", dir / "taken.txt"), files::RenameResult::exists);
    EXPECT_EQ(text(dir / "taken.txt"), "old");
    EXPECT_EQ(text(dir / "new.part"), "new");
    EXPECT_TRUE(ops->flushFile(dir / "new.part"));
    EXPECT_EQ(ops->renameNoReplace(dir / "new.part", dir / "free.txt"), files::RenameResult::renamed);
    EXPECT_EQ(text(dir / "free.txt"), "new");
    EXPECT_FALSE(fs::exists(dir / "new.part"));

    fs::create_directories(dir / "folder.part" / "inside");
    fs::create_directories(dir / "Photos");
    EXPECT_EQ(ops->renameNoReplace(dir / "folder.part", dir / "Photos"), files::RenameResult::exists);
    EXPECT_TRUE(fs::exists(dir / "folder.part" / "inside"));
    EXPECT_EQ(ops->renameNoReplace(dir / "folder.part", dir / "Photos (1)"), files::RenameResult::renamed);
    EXPECT_TRUE(fs::exists(dir / "Photos (1)" / "inside"));

    EXPECT_EQ(ops->renameNoReplace(dir / "missing", dir / "other"), files::RenameResult::failed);
    EXPECT_FALSE(ops->flushFile(dir / "missing"));
}

#ifndef _WIN32
TEST(Folders, DownloadsFollowUserDirsElseHome) {
    testing::TempDir dir;
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(downloadsDirectory().value(), dir / "home" / "Downloads");
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                        "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    EXPECT_EQ(downloadsDirectory().value(), dir / "home" / "Téléchargements");
    ::setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig) ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}
#endif

}  // namespace
}  // namespace brindle::platform
