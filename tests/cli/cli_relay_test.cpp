// Two PCs that meet only through brindle-relay: pairing by device ID, reconnecting, presence,
// and the relay going away under a session and coming back.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "cli_user.h"
#include "platform/network.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using testing::ChildProcess;
using testing::runProcess;
using testing::TempDir;

// Given to the relay on its command line and to both PCs inside the relay URL. The tests also
// search program output for this exact text, to prove it is not printed.
const std::string kToken = "relay-test-token-0123456789-abcdefghijklmnop";

// Gives each test its own directory tree, with separate configuration directories for host and
// controller so that they are two identities on one machine. The controller's directory outlives a
// single command, so pairing and the relay setting carry over from one cli() call to the next.
class CliRelayTest : public ::testing::Test {
protected:
    // Must stay the first member: the initialisers of the environment and the two directories
    // below use it, and members are initialised in the order they are declared.
    TempDir tmp;
    std::map<std::string, std::string> env = testing::cliUserEnvironment(tmp.path());
    std::string hostDir = (tmp / "host").string(), ctrlDir = (tmp / "ctrl").string();

    // Starts the relay on 127.0.0.2 (so the PCs' records can tell it from their own address);
    // `port` 0 picks one. Returns the port it listens on, or 0.
    int startRelay(std::unique_ptr<ChildProcess>& relay, int port = 0) {
        // The new process is started before the old object in the pointer is destroyed. A restart
        // on the same port therefore needs the earlier relay to have ended already, as the second
        // test ensures with its kill and wait.
        relay = std::make_unique<ChildProcess>(
            BRINDLE_RELAY_PATH,
            std::vector<std::string>{"--listen", "127.0.0.2:" + std::to_string(port), "--token", kToken});
        auto line = relay->waitForLine("relay: listening on 127.0.0.2:");
        if (!line) return 0;
        return std::stoi(line->substr(line->rfind(':') + 1));
    }
    static std::string relayURL(int port) { return "ws://127.0.0.2:" + std::to_string(port) + "/relay#" + kToken; }

    std::unique_ptr<ChildProcess> startHost(int relayPort) {
        int lanPort = 0;  // the LAN listener needs a real port; the system picks a free one
        // The listener lives only as long as this if statement, so the port is free again when the
        // host starts. If listening fails the port stays 0, which the host command refuses.
        if (auto probe = platform::makeNetwork()->listen("127.0.0.1", 0)) lanPort = (*probe)->port();
        auto hostEnv = env;
        // Set on a copy: the controller must not inherit the relay from the environment, since the
        // tests give it one through the relay command.
        hostEnv["QEL_RELAY_URL"] = relayURL(relayPort);  // the host takes it from the environment
        return std::make_unique<ChildProcess>(
            BRINDLE_CLI_PATH,
            std::vector<std::string>{"host", "--config-dir", hostDir, "--port", std::to_string(lanPort), "--source",
                                     "test-pattern"},
            hostEnv);
    }
    // Runs one controller command to its end and returns its output and exit code. A session that
    // must stay open while the test does something else is started as a ChildProcess instead.
    testing::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.end(), {"--config-dir", ctrlDir});
        return runProcess(BRINDLE_CLI_PATH, args, env);
    }
};

// The text after the first ": ", so "Device ID: QEL-..." gives "QEL-...". The line must contain
// that separator; callers pass lines found by a prefix that has it.
std::string afterColon(const std::string& line) { return line.substr(line.find(": ") + 2); }

// The steps build on each other: a refusal before pairing, pairing with the code, a reconnect on
// trust alone, then presence with the host up and down. Before each new connection the host is
// waited for until it reports that it is ready on the relay.
TEST_F(CliRelayTest, PairByDeviceIDThenReconnectAndSeePresence) {
    std::unique_ptr<ChildProcess> relay;
    const int port = startRelay(relay);
    ASSERT_NE(port, 0) << relay->output();
    auto host = startHost(port);
    auto idLine = host->waitForLine("Device ID: QEL-");
    ASSERT_TRUE(idLine) << host->output();
    const std::string hostID = afterColon(*idLine);
    auto codeLine = host->waitForLine("One-time password: ");
    ASSERT_TRUE(codeLine) << host->output();
    ASSERT_TRUE(host->waitForLine("host: Ready on the Internet • ID " + hostID + " • waiting for a trusted device"))
        << host->output();
    EXPECT_TRUE(relay->waitForLine("relay: register " + hostID)) << relay->output();

    // The controller keeps the relay as its own setting.
    auto set = cli({"relay", relayURL(port)});
    ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
    EXPECT_EQ(set.out.find(kToken), std::string::npos) << "the token is never printed";

    // Reaches the host through the relay but brings no code and has no earlier pairing, so it must
    // be turned away.
    auto refused = cli({"connect", hostID, "--seconds", "1"});
    EXPECT_EQ(refused.exitCode, 5);  // no code
    EXPECT_NE(refused.err.find("client: This computer is not trusted. Enter the six-digit pairing code shown on it."),
              std::string::npos)
        << refused.err;

    ASSERT_TRUE(host->waitForLine("host: Ready on the Internet • ID ")) << host->output();
    // The code was read before the refused attempt and is still expected to work, so a refusal
    // without a code must not use it up.
    auto paired = cli({"connect", hostID, "--code", afterColon(*codeLine), "--seconds", "1"});
    EXPECT_EQ(paired.exitCode, 0) << paired.out << paired.err;
    EXPECT_NE(paired.out.find("client: Connecting over the Internet to " + hostID + "…"), std::string::npos)
        << paired.out;
    EXPECT_NE(paired.out.find("client: Connected securely over the Internet to "), std::string::npos) << paired.out;
    EXPECT_TRUE(relay->waitForLine("relay: join ")) << relay->output();

    // Trusted now: no code, and presence sees the host.
    ASSERT_TRUE(host->waitForLine("host: Ready on the Internet • ID ")) << host->output();
    auto again = cli({"connect", hostID, "--seconds", "1"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("client: Connected securely over the Internet to "), std::string::npos) << again.out;
    ASSERT_TRUE(host->waitForLine("host: Ready on the Internet • ID ")) << host->output();  // registered again
    auto online = cli({"online"});
    EXPECT_EQ(online.exitCode, 0) << online.err;
    EXPECT_NE(online.out.find(hostID + "  Online  "), std::string::npos) << online.out << online.err;

    host->signal(SIGINT);
    // Waiting for the exit matters: the next presence query must not run while the host is still
    // registered.
    EXPECT_EQ(host->wait(), 0);
    auto offline = cli({"online"});
    EXPECT_NE(offline.out.find(hostID + "  Offline  "), std::string::npos) << offline.out;

    // A wrong token is an error, not a list of hosts that look offline.
    ASSERT_EQ(cli({"relay", "ws://127.0.0.2:" + std::to_string(port) + "/relay#" + std::string(40, 'W')}).exitCode, 0);
    // Same relay and port as before, only the token differs, so the failure can come from nothing
    // but the token.
    auto wrongToken = cli({"online"});
    EXPECT_NE(wrongToken.exitCode, 0);
    EXPECT_NE(wrongToken.err.find("refused this PC's token (HTTP 401)"), std::string::npos) << wrongToken.err;

    // The host's record of the controller names where it came from: the relay.
    std::ifstream in(std::filesystem::path(hostDir) / "config.json");
    std::stringstream json;
    json << in.rdbuf();
    EXPECT_NE(json.str().find("\"lastAddress\": \"127.0.0.2\""), std::string::npos) << json.str();
    EXPECT_EQ(relay->output().find(kToken), std::string::npos) << "the relay logs no token";
}

// Kills the relay in the middle of a session, checks that both ends notice, then starts it again
// on the same port and checks that the host returns without being restarted.
TEST_F(CliRelayTest, SessionsEndWhenTheRelayDiesAndResumeWhenItReturns) {
    std::unique_ptr<ChildProcess> relay;
    const int port = startRelay(relay);
    ASSERT_NE(port, 0) << relay->output();
    auto host = startHost(port);
    auto idLine = host->waitForLine("Device ID: QEL-");
    auto codeLine = host->waitForLine("One-time password: ");
    ASSERT_TRUE(idLine && codeLine) << host->output();
    const std::string hostID = afterColon(*idLine);
    ASSERT_TRUE(host->waitForLine("host: Ready on the Internet • ID ")) << host->output();
    ASSERT_EQ(cli({"relay", relayURL(port)}).exitCode, 0);

    // Runs in the background, with 60 seconds asked for so that the session does not end by itself
    // before the relay is killed.
    ChildProcess session(BRINDLE_CLI_PATH,
                         {"connect", hostID, "--code", afterColon(*codeLine), "--seconds", "60", "--config-dir", ctrlDir},
                         env);
    ASSERT_TRUE(session.waitForLine("client: Connected securely over the Internet to ")) << session.output();
    // Both ends must report the connection before the kill, or the test would cover a failed
    // connection attempt rather than a lost session.
    ASSERT_TRUE(host->waitForLine("host: Connected: ")) << host->output();

    // SIGKILL cannot be caught, so the relay gets no chance to tell its clients. The wait that
    // follows makes sure it is gone before its port is used again; its exit code is of no
    // interest.
    relay->signal(SIGKILL);
    relay->wait();
    EXPECT_TRUE(session.waitForLine("client: Connection lost")) << session.output();
    // Losing an established session is reported in the output but still ends the controller with
    // 0.
    EXPECT_EQ(session.wait(), 0);
    EXPECT_TRUE(host->waitForLine("host: Internet relay reconnecting: ")) << host->output();

    // Back on the same port: the host registers again by itself and the trusted controller gets in.
    ASSERT_EQ(startRelay(relay, port), port) << relay->output();
    // A longer limit than the other waits, because the host comes back in its own time after
    // failed attempts.
    ASSERT_TRUE(host->waitForLine("host: Ready on the Internet • ID ", std::chrono::seconds(45))) << host->output();
    auto back = cli({"connect", hostID, "--seconds", "1"});
    EXPECT_EQ(back.exitCode, 0) << back.out << back.err;
    EXPECT_NE(back.out.find("client: Connected securely over the Internet to "), std::string::npos) << back.out;

    // Unlike the kill above, an interrupt lets the relay announce that it is stopping and exit
    // with 0.
    relay->signal(SIGINT);
    EXPECT_EQ(relay->wait(), 0);
    EXPECT_NE(relay->output().find("relay: stopping"), std::string::npos) << relay->output();
}

}  // namespace
}  // namespace brindle
