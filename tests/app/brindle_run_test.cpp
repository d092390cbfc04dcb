// Runs the real program, on the offscreen platform, in a private home folder.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config_codec.h"
#include "core/config/config_file.h"
#include "core/config/config_store.h"
#include "platform/folders.h"
#include "platform/key_protection.h"
#include "support/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace brindle {
namespace {
namespace fs = std::filesystem;
using namespace brindle::config;
using namespace std::chrono_literals;

// A started program that can be waited for with a deadline.
class Child {
public:
    // The strings are taken by value because posix_spawn wants writable char pointers: a.data()
    // points into this copy, which lives until the call has returned. The first string is only the
    // name the child sees as argv[0]; the file that runs is BRINDLE_EXE.
    explicit Child(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, BRINDLE_EXE, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // A pidfd becomes readable when its process ends, which lets waitExit poll with a deadline
        // where waitpid could only block or return at once. If the call fails it gives -1, and
        // started() is then false.
        if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    // Ends a program that still runs when a test leaves early on a failed ASSERT, and reaps it
    // before the descriptor that waitExit polls is closed.
    ~Child() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            waitExit(60s);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 && pidfd_ >= 0; }
    // More than a query: reap(false) collects a child that has ended and stores its status.
    // status_ is tested first, because a pid that was already reaped must not be waited for again.
    bool running() { return started() && !status_ && !reap(false); }

    // The wait status once the program has ended, or nothing if it still runs at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        if (status_) return status_;
        pollfd p{pidfd_, POLLIN, 0};
        // A result of 1 means the process has ended, so the blocking waitpid in reap(true) has a
        // child to collect. On a timeout (0) or an error (-1) status_ stays empty.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) reap(true);
        return status_;
    }

    void terminate() {
        // A child that has not been reaped keeps its pid, so after running() the signal cannot
        // reach an unrelated process.
        if (running()) ::kill(pid_, SIGTERM);
    }

private:
    bool reap(bool block) {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs, so only a return equal to
        // pid_ counts. What is stored is the raw wait status, not the exit code: exit(1) gives 256
        // on Linux.
        if (::waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

class BrindleRun : public ::testing::Test {
protected:
    // Points the home, settings, data, runtime and instance folders into the test's own temporary
    // folder. The child receives them through environ, so this has to happen before a Child is
    // made.
    void SetUp() override {
        const fs::path root = tmp.path();
        for (const char* sub : {"home", "appdata", "data", "runtime", "instance"}) fs::create_directories(root / sub);
        ::chmod((root / "runtime").c_str(), 0700);
        setEnv("HOME", root / "home");
        setEnv("APPDATA", root / "appdata");
        setEnv("XDG_CONFIG_HOME", root / "appdata");
        setEnv("XDG_DATA_HOME", root / "data");
        setEnv("XDG_RUNTIME_DIR", root / "runtime");
        setEnv("BRINDLE_INSTANCE_DIR", root / "instance");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("QEL_RELAY_URL");
        // Asked only after the variables are set, so that the test looks in the same folder as the
        // program.
        auto appData = platform::appDataDirectory();
        ASSERT_TRUE(appData.has_value());
        configFile = configDirectoryUnder(*appData) / "config.json";
    }
    static void setEnv(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

    // The program writes its file atomically, so any text read is a whole one.
    std::optional<AppConfig> readConfig() const {
        std::ifstream in(configFile, std::ios::binary);
        // A missing file is an ordinary answer here, since the program may not have written it
        // yet; waitForConfig simply tries again.
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        auto cfg = decodeConfig(text.str());
        if (!cfg) return std::nullopt;
        return *cfg;
    }

    // Polls the file, the only sign the program gives, until `want` holds, the program ends
    // or the deadline passes.
    bool waitForConfig(Child& program, const std::function<bool(const AppConfig&)>& want) const {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The file is read before the program is checked, so a program that wrote the wanted
            // settings and has already ended still counts as a success.
            if (auto cfg = readConfig(); cfg && want(*cfg)) return true;
            if (!program.running()) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    testing::TempDir tmp;
    fs::path configFile;
};

TEST_F(BrindleRun, SecondCopyLeavesAtOnceWhileTheFirstRuns) {
    Child first({"brindle"});
    ASSERT_TRUE(first.started());
    // Any config that decodes will do: its appearance is the sign that the first copy is up and
    // the second may start.
    ASSERT_TRUE(waitForConfig(first, [](const AppConfig&) { return true; }))
        << "the first copy never wrote " << configFile;

    // The second copy has 20 seconds to leave by itself, and has to do so with exit code 0:
    // finding another copy running is not reported as an error.
    const testing::ProcessResult second = testing::runProcess(BRINDLE_EXE, {}, {}, 20s);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(first.running());

    first.terminate();
    EXPECT_TRUE(first.waitExit(60s).has_value());
}

TEST_F(BrindleRun, KioskTurnsListeningAndSignInStartBackOn) {
    std::string deviceID;
    {
        // The protector is declared before the store, which is given only a pointer to it; locals
        // are destroyed in reverse order, so the store goes first. The block closes this store
        // before the program opens the same folder.
        auto protector = platform::makeKeyProtector();
        ConfigOptions options;
        options.directory = configFile.parent_path();
        options.protector = protector.get();
        options.hostName = "test-pc";
        auto store = ConfigStore::NewConfigStore(std::move(options));
        ASSERT_TRUE(store.has_value()) << store.error().message();
        // Both settings start as false, so finding them true later shows that the kiosk run
        // changed them.
        ASSERT_TRUE((*store)->SetStartListening(false).has_value());
        ASSERT_TRUE((*store)->SetStartWithWindows(false).has_value());
        deviceID = (*store)->Snapshot().DeviceID;
    }

    // The spaces and capitals check that the real program, too, accepts the flag in a loose
    // spelling.
    Child kiosk({"brindle", " --KIOSK "});
    ASSERT_TRUE(kiosk.started());
    EXPECT_TRUE(waitForConfig(kiosk, [](const AppConfig& c) { return c.StartListeningOnOpen && c.StartWithWindows; }));
    EXPECT_TRUE(kiosk.running()) << "kiosk mode ended on its own";
    kiosk.terminate();
    EXPECT_TRUE(kiosk.waitExit(60s).has_value());

    // Reopened with the same protector: the program used this store, not a new identity.
    auto protector = platform::makeKeyProtector();
    ConfigOptions options;
    options.directory = configFile.parent_path();
    options.protector = protector.get();
    auto store = ConfigStore::NewConfigStore(std::move(options));
    ASSERT_TRUE(store.has_value()) << store.error().message();
    const AppConfig cfg = (*store)->Snapshot();
    EXPECT_TRUE(cfg.StartListeningOnOpen);
    EXPECT_TRUE(cfg.StartWithWindows);
    EXPECT_EQ(cfg.DeviceID, deviceID);
}

}  // namespace
}  // namespace brindle
