#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using testing::runProcess;
using testing::TempDir;

class CliTest : public ::testing::Test {
protected:
    TempDir tmp;
    // A user of its own: no display, its own data folders.
    std::map<std::string, std::string> env{{"HOME", (tmp / "home").string()},
                                           {"XDG_DATA_HOME", (tmp / "data").string()},
                                           {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                           {"APPDATA", ""},
                                           {"DISPLAY", ""}};
};

TEST_F(CliTest, IdCreatesThenReloadsTheSameIdentity) {
    auto first = runProcess(BRINDLE_CLI_PATH, {"id"}, env);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.out, m,
                                  std::regex("^Device ID: (QEL-[A-Z2-7]{5}-[A-Z2-7]{5}-[A-Z2-7]{6})\n"
                                             "Device name: .+\n"
                                             "Certificate fingerprint: ([0-9A-F]{2}(:[0-9A-F]{2}){31})\n"
                                             "Configuration: (.+)\n$")))
        << first.out;
    EXPECT_EQ(m[4].str(), (tmp / "config" / "Corvanel" / "Brindle Test" / "config.json").string());
    auto second = runProcess(BRINDLE_CLI_PATH, {"id"}, env);
    EXPECT_EQ(second.out, first.out);
}

TEST_F(CliTest, ConfigDirGivesASecondIdentity) {
    auto a = runProcess(BRINDLE_CLI_PATH, {"id", "--config-dir", (tmp / "a").string()}, env);
    auto b = runProcess(BRINDLE_CLI_PATH, {"--config-dir=" + (tmp / "b").string(), "id"}, env);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_NE(a.out.substr(0, 33), b.out.substr(0, 33));
    EXPECT_NE(a.out.find((tmp / "a" / "config.json").string()), std::string::npos);
}

TEST_F(CliTest, ErrorsAreClearAndExitNonZero) {
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{}, 2}, {{"frobnicate"}, 2}, {{"id", "--config-dir"}, 2}, {{"id", "extra"}, 2},
    };
    for (const auto& [args, code] : cases) {
        auto r = runProcess(BRINDLE_CLI_PATH, args, env);
        EXPECT_EQ(r.exitCode, code) << ::testing::PrintToString(args);
        EXPECT_FALSE(r.err.empty());
    }
    // A broken configuration is reported and kept.
    std::filesystem::create_directories(tmp / "broken");
    { std::ofstream(tmp / "broken" / "config.json") << "{\"version\": 1"; }
    auto r = runProcess(BRINDLE_CLI_PATH, {"id", "--config-dir", (tmp / "broken").string()}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("configuration file is not valid JSON"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace brindle
