// A Linux brindle-cli and a Windows brindle-cli.exe (under Wine) on one machine: each hosts
// while the other controls, directly and through brindle-relay. The controller's saved
// picture must show the host's test pattern with the controller's click drawn into it, so the
// picture and the click are both checked where they arrive. Skipped unless
// BRINDLE_WINDOWS_CLI names the Windows program (scripts/windows/test.sh sets it).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "cli/cli_user.h"
#include "cli/png_file.h"
#include "platform/network.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using testing::ChildProcess;
using testing::TempDir;

const std::string kToken = "interop-test-token-0123456789-abcdefghijklmn";

// One way of starting brindle-cli: the Linux program, or the Windows one through Wine.
struct Cli {
    std::string name;
    std::string program;
    std::vector<std::string> prefix;

    std::vector<std::string> args(std::vector<std::string> rest) const {
        std::vector<std::string> all = prefix;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }
};

Cli linuxCli() { return {"Linux", BRINDLE_CLI_PATH, {}}; }
Cli windowsCli(const char* exe) { return {"Windows", "/usr/bin/wine", {exe}}; }

// Windows programs end their lines with CR LF.
std::string afterColon(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line.substr(line.find(": ") + 2);
}

int freePort() {
    auto probe = platform::makeNetwork()->listen("127.0.0.1", 0);
    return probe ? (*probe)->port() : 0;
}

struct Route {
    const char* name;
    bool relay;
    int windowsProtocol = 2;  // the newest version the Windows side speaks
};
void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

class InteropTest : public ::testing::TestWithParam<std::tuple<bool, Route>> {
protected:
    void SetUp() override {
        exe_ = std::getenv("BRINDLE_WINDOWS_CLI");
        if (!exe_ || !*exe_) GTEST_SKIP() << "BRINDLE_WINDOWS_CLI is not set";
    }
    const char* exe_ = nullptr;
    TempDir tmp;
    std::map<std::string, std::string> env = testing::cliUserEnvironment(tmp.path());
};

TEST_P(InteropTest, PairStreamAndClick) {
    const auto [windowsHosts, route] = GetParam();
    Cli host = windowsHosts ? windowsCli(exe_) : linuxCli();
    Cli ctrl = windowsHosts ? linuxCli() : windowsCli(exe_);
    Cli& windows = windowsHosts ? host : ctrl;
    windows.prefix.insert(windows.prefix.end(), {"--protocol", std::to_string(route.windowsProtocol)});
    const std::string spoken = route.windowsProtocol == 1 ? "qel-remote-test-v1" : "qel-remote-test-v2 with moves";
    SCOPED_TRACE(host.name + " host, " + ctrl.name + " controller, " + route.name);
    // Wine hands the display on to the Windows program; the host shows the test pattern anyway.
    const std::string hostDir = (tmp / "host").string(), ctrlDir = (tmp / "ctrl").string();

    std::unique_ptr<ChildProcess> relay;
    auto hostEnv = env;
    std::string relayURL;
    if (route.relay) {
        relay = std::make_unique<ChildProcess>(
            BRINDLE_RELAY_PATH, std::vector<std::string>{"--listen", "127.0.0.2:0", "--token", kToken});
        auto line = relay->waitForLine("relay: listening on 127.0.0.2:");
        ASSERT_TRUE(line) << relay->output();
        std::string relayPort = line->substr(line->rfind(':') + 1);
        while (!relayPort.empty() && !std::isdigit(static_cast<unsigned char>(relayPort.back()))) relayPort.pop_back();
        relayURL = "ws://127.0.0.2:" + relayPort + "/relay#" + kToken;
        hostEnv["QEL_RELAY_URL"] = relayURL;
    }
    const int port = freePort();
    ASSERT_NE(port, 0);
    ChildProcess running(host.program,
                         host.args({"host", "--verbose", "--config-dir", hostDir, "--port", std::to_string(port),
                                    "--source", "test-pattern"}),
                         hostEnv);
    auto idLine = running.waitForLine("Device ID: QEL-", std::chrono::seconds(90));
    ASSERT_TRUE(idLine) << running.output();
    auto codeLine = running.waitForLine("One-time password: ");
    ASSERT_TRUE(codeLine) << running.output();
    ASSERT_TRUE(running.waitForLine(route.relay ? "host: Ready on the Internet • ID " : "host: Ready on this network"))
        << running.output();

    std::string target = "127.0.0.1:" + std::to_string(port);
    if (route.relay) {
        target = afterColon(*idLine);
        auto set = testing::runProcess(ctrl.program, ctrl.args({"relay", relayURL, "--config-dir", ctrlDir}), env,
                                       std::chrono::seconds(120));
        ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
    }
    const auto shot = tmp / "shot.png";
    auto r = testing::runProcess(ctrl.program,
                                 ctrl.args({"connect", target, "--code", afterColon(*codeLine), "--config-dir", ctrlDir,
                                            "--seconds", "3", "--click", "2500,7500", "--snapshot", shot.string()}),
                                 env, std::chrono::seconds(120));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(route.relay ? "client: Connected securely over the Internet to "
                                     : "client: Connected securely to "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(running.waitForLine("host: Connected: ")) << running.output();
    // Both builds speak the newest version the other side allows.
    EXPECT_TRUE(running.waitForLine(" speaks " + spoken)) << running.output();

    // The click at 2500,7500 of 10000 is drawn as a red block from pixel (480, 810).
    auto png = testing::readPng(shot);
    ASSERT_TRUE(png) << "no picture saved";
    ASSERT_EQ(png->width, 1920);
    ASSERT_GE(png->height, 820);
    const std::uint8_t* px = png->rgb.data() + (std::size_t(815) * 1920 + 485) * 3;
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 60);
    EXPECT_LT(px[2], 60);
    if (route.relay) {
        EXPECT_TRUE(relay->waitForLine("relay: join ")) << relay->output();
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, InteropTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Route{"direct", false},
                                                                                 Route{"relay", true},
                                                                                 Route{"direct_v1", false, 1})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "WindowsHost" : "LinuxHost") + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace brindle
