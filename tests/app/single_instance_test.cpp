#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace brindle::platform {
namespace {
namespace fs = std::filesystem;

constexpr const char* kLockName = "CorvanelBrindleMVP.lock";

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class SingleInstance : public ::testing::Test {
protected:
    testing::TempDir tmp;
    const fs::path dir = tmp.path();
};

TEST_F(SingleInstance, HoldsTheLockForTheRestOfTheProcess) {
    ScopedEnv env("BRINDLE_INSTANCE_DIR", dir.string());
    EXPECT_TRUE(acquireSingleInstance());
    struct stat st {};
    ASSERT_EQ(::lstat((dir / kLockName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Still held after the call returned: the descriptor was kept open.
    EXPECT_FALSE(acquireSingleInstance());
}

TEST_F(SingleInstance, RefusedWhileAnotherProcessRunsAndFreeOnceItEnds) {
    ScopedEnv env("BRINDLE_INSTANCE_DIR", dir.string());
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(done[1]);  // or the read below would never see the parent's close
        const char ok = acquireSingleInstance() ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(done[0], &c, 1);  // hold the lock until the parent has looked
        ::_exit(0);
    }
    char childGotIt = 0;
    ASSERT_EQ(::read(ready[0], &childGotIt, 1), 1);
    ASSERT_EQ(childGotIt, 'y');
    EXPECT_FALSE(acquireSingleInstance());

    ::close(done[1]);  // lets the child end without releasing anything itself
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(acquireSingleInstance());
    for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
}

TEST_F(SingleInstance, FolderChoice) {
    struct Case {
        const char* name;
        std::optional<std::string> instanceDir;
        std::optional<std::string> runtimeDir;
        std::string expectIn;
    };
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    fs::create_directories(a);
    fs::create_directories(b);
    const Case cases[] = {
        {"runtime folder", std::nullopt, a, a},
        {"empty override is unset", std::string(), a, a},
        {"override wins", b, a, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fs::path(a) / kLockName);
        fs::remove(fs::path(b) / kLockName);
        ScopedEnv e1("BRINDLE_INSTANCE_DIR", c.instanceDir);
        ScopedEnv e2("XDG_RUNTIME_DIR", c.runtimeDir);
        // Each call leaves its lock held, so every case starts from fresh files.
        EXPECT_TRUE(acquireSingleInstance());
        EXPECT_TRUE(fs::exists(fs::path(c.expectIn) / kLockName));
        EXPECT_EQ(fs::exists(fs::path(c.expectIn == a ? b : a) / kLockName), false);
    }
}

TEST_F(SingleInstance, PlantedSymlinkIsNotFollowed) {
    ScopedEnv env("BRINDLE_INSTANCE_DIR", dir.string());
    const fs::path victim = dir / "victim";
    // Points at a missing file: following it would create the file.
    fs::create_symlink(victim, dir / kLockName);
    EXPECT_TRUE(acquireSingleInstance());
    EXPECT_FALSE(fs::exists(victim));

    // Points at a file locked by someone else: following it would refuse to start.
    const int held = ::open(victim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(acquireSingleInstance());
    EXPECT_TRUE(fs::is_symlink(dir / kLockName));
    ::close(held);
}

TEST_F(SingleInstance, RunsWhenTheLockFileCannotBeMade) {
    ScopedEnv env("BRINDLE_INSTANCE_DIR", (dir / "missing" / "folder").string());
    EXPECT_TRUE(acquireSingleInstance());
}

}  // namespace
}  // namespace brindle::platform
