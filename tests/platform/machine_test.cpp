// Whether a machine-wide relay file can be trusted: only when root owns it and every folder
// above it, and no other account may write any of them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/config/relay_address.h"
#include "platform/machine.h"
#include "support/temp_dir.h"

namespace brindle::platform {
namespace {

namespace fs = std::filesystem;

// A folder in a root-owned place that nobody else may write (not /tmp, which everyone may).
struct RootFolder {
    fs::path path;
    RootFolder() {
        for (const char* base : {"/run", "/etc"}) {
            std::string templ = std::string(base) + "/brindle-machine-XXXXXX";
            if (char* made = ::mkdtemp(templ.data())) {
                path = made;
                ::chmod(made, 0755);
                return;
            }
        }
    }
    ~RootFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

TEST(AdminOnlyFile, OnlyWhenRootOwnsEveryPartAndNoOneElseMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and hand over files";
    RootFolder root;
    if (root.path.empty()) GTEST_SKIP() << "no root-only folder to work in";
    const fs::path dir = root.path / "Brindle", file = dir / "relay.url";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    std::ofstream(file) << "\xEF\xBB\xBFwss://relay.example.com/relay\n";
    ::chmod(file.c_str(), 0644);
    EXPECT_TRUE(adminOnlyFile(file));
    // The byte order mark an editor may leave does not hide the address.
    EXPECT_EQ(config::readManagedRelayFile(file), "wss://relay.example.com/relay");

    const struct {
        const char* name;
        std::function<void()> change, undo;
    } cases[] = {
        {"file writable by others", [&] { ::chmod(file.c_str(), 0646); }, [&] { ::chmod(file.c_str(), 0644); }},
        {"file writable by a user group", [&] { ::chown(file.c_str(), 0, 100), ::chmod(file.c_str(), 0664); },
         [&] { ::chown(file.c_str(), 0, 0), ::chmod(file.c_str(), 0644); }},
        {"file of another user", [&] { ::chown(file.c_str(), 1000, 0); }, [&] { ::chown(file.c_str(), 0, 0); }},
        {"folder writable by others", [&] { ::chmod(dir.c_str(), 0757); }, [&] { ::chmod(dir.c_str(), 0755); }},
        {"folder of another user", [&] { ::chown(dir.c_str(), 1000, 0); }, [&] { ::chown(dir.c_str(), 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_FALSE(adminOnlyFile(file));
        c.undo();
        EXPECT_TRUE(adminOnlyFile(file));
    }
    EXPECT_FALSE(adminOnlyFile(dir / "missing.url"));

    // Under the shared temporary folder anyone could have put it there.
    testing::TempDir tmp;
    std::ofstream(tmp / "relay.url") << "wss://relay.example.com/relay\n";
    EXPECT_FALSE(adminOnlyFile(tmp / "relay.url"));
}

}  // namespace
}  // namespace brindle::platform
