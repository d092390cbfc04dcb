// The command line as a script sees it: help, usage errors, exit statuses, the trusted list.
#include <gtest/gtest.h>

#include <csignal>
#include <cctype>
#include <filesystem>
#include <regex>

#include "cli_user.h"
#include "platform/network.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using testing::ChildProcess;
using testing::runProcess;
using testing::TempDir;

using Args = std::vector<std::string>;

class CliConventions : public ::testing::Test {
protected:
    static int freePort() {
        auto probe = platform::makeNetwork()->listen("127.0.0.1", 0);
        return probe ? (*probe)->port() : 0;
    }
    testing::ProcessResult cli(Args args, const std::string& dir) {
        args.insert(args.end(), {"--config-dir", dir});
        return runProcess(BRINDLE_CLI_PATH, args, env);
    }
    // "Certificate fingerprint: …" of the identity in `dir`.
    std::string fingerprintOf(const std::string& dir) {
        auto r = cli({"id"}, dir);
        const std::string key = "Certificate fingerprint: ";
        auto at = r.out.find(key);
        if (at == std::string::npos) return {};
        return r.out.substr(at + key.size(), r.out.find('\n', at) - at - key.size());
    }
    std::unique_ptr<ChildProcess> startHost(const std::string& dir, int port, Args extra = {}) {
        Args args{"host", "--config-dir", dir, "--port", std::to_string(port), "--listen", "127.0.0.1", "--source",
                  "test-pattern"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(BRINDLE_CLI_PATH, args, env);
    }
    // The host's first one-time password once it is ready; empty when it never got there.
    static std::string codeOnceReady(ChildProcess& host) {
        auto codeLine = host.waitForLine("One-time password: ");
        if (!codeLine || !host.waitForLine("host: Ready on this network")) return {};
        return codeLine->substr(codeLine->find(": ") + 2);
    }

    TempDir tmp;
    std::map<std::string, std::string> env = testing::cliUserEnvironment(tmp.path());
    std::string hostDir = (tmp / "host").string(), ctrlDir = (tmp / "ctrl").string();
};

// Help at the top and of every command goes to standard output, exits 0 and touches nothing:
// no configuration is made, no relay address saved.
TEST_F(CliConventions, HelpOfEveryCommandExitsZeroAndSavesNothing) {
    const std::string dir = (tmp / "untouched").string();
    const std::vector<Args> cases = {
        {"--help"}, {"-h"}, {"help"}, {"host", "--help"}, {"host", "--port", "47001", "--help"},
        {"connect", "--help"}, {"connect", "127.0.0.1:1", "--code", "123456", "-h"}, {"relay", "--help"},
        {"relay", "wss://relay.example/relay", "--help"}, {"relay", "--clear", "--help"}, {"online", "--help"},
        {"id", "--help"}, {"trusted", "--help"}, {"trusted", "remove", "QEL-AAAAA-AAAAA-AAAAAA", "--help"},
        {"--config-dir", dir, "--help"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Args withDir = args;
        withDir.insert(withDir.end(), {"--config-dir", dir});
        auto r = runProcess(BRINDLE_CLI_PATH, withDir, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("usage: brindle-cli ")) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir));
        EXPECT_FALSE(std::filesystem::exists(tmp / "config"));
    }
    auto command = runProcess(BRINDLE_CLI_PATH, {"relay", "--help"}, env);
    EXPECT_NE(command.out.find("relay [ADDRESS | --clear]"), std::string::npos) << command.out;
    EXPECT_EQ(command.out.find("connect ADDRESS"), std::string::npos) << "only the command's own help";

    for (const char* flag : {"--help", "-h"}) {
        auto relay = runProcess(BRINDLE_RELAY_PATH, {flag}, env);
        EXPECT_EQ(relay.exitCode, 0) << relay.err;
        EXPECT_TRUE(relay.out.starts_with("usage: brindle-relay ")) << relay.out;
#ifdef BRINDLE_APP_PATH
        // Answered before any window system is asked for (there is no display here).
        auto app = runProcess(BRINDLE_APP_PATH, {flag}, env);
        EXPECT_EQ(app.exitCode, 0) << app.err;
        EXPECT_TRUE(app.out.starts_with("usage: brindle ")) << app.out;
#endif
    }
}

// A wrong command line exits 2 with the reason on standard error, before anything is opened:
// an option is never taken as the value of the one before it, ports are checked.
TEST_F(CliConventions, UsageErrorsExitTwoAndSayWhy) {
    const std::string dir = (tmp / "untouched").string();
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"connect", "127.0.0.1:1", "--code", "--seconds", "1"}, "--code needs a value (write --code=VALUE"},
        {{"connect", "127.0.0.1:1", "--type"}, "--type needs a value"},
        {{"connect", "127.0.0.1:1", "-x"}, "unknown option -x"},
        {{"connect", "127.0.0.1:0"}, "the port in 127.0.0.1:0 must be between 1 and 65535"},
        {{"connect", "127.0.0.1:65536"}, "the port in 127.0.0.1:65536 must be between 1 and 65535"},
        {{"connect", "[::1]:99999"}, "must be between 1 and 65535"},
        {{"host", "--port", "--listen", "127.0.0.1"}, "--port needs a value"},
        {{"host", "--listen", "--source", "test-pattern"}, "--listen needs a value"},
        {{"host", "--port", "0"}, "listen port must be between 1 and 65535"},
        {{"host", "--port", "65536"}, "listen port must be between 1 and 65535"},
        {{"host", "--port", "80x"}, "listen port must be between 1 and 65535"},
        {{"--protocol", "--verbose", "id"}, "--protocol needs 1 or 2"},
        {{"--relay-roots", "--verbose", "online"}, "--relay-roots needs a file"},
        {{"relay", "--token"}, "unknown option --token"},
        {{"relay", "a", "b"}, "relay takes one address, or --clear"},
        {{"trusted"}, "use trusted list, or trusted remove ID"},
        {{"trusted", "remove"}, "use trusted list, or trusted remove ID"},
        {{"trusted", "remove", "QEL-AAAAA-AAAAA-AAAAAA", "--role", "guest"}, "--role must be host or controller"},
        {{"trusted", "remove", "QEL-AAAAA-AAAAA-AAAAAA", "--role", "--help2"}, "--role needs a value"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = cli(args, dir);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
    const std::vector<std::pair<Args, std::string>> relayCases = {
        {{"--listen", "--token", "x"}, "--listen needs a value"},
        {{"--listen", "127.0.0.1:0", "--token", "--path", "/relay"}, "--token needs a value"},
        {{"--listen", "127.0.0.1:65536"}, "--listen needs HOST:PORT"},
    };
    for (const auto& [args, message] : relayCases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = runProcess(BRINDLE_RELAY_PATH, args, env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

// Why a connection did not happen is in the exit status, read from the engine's typed failure;
// the failure line goes to standard error. The host names who connected, and from where.
TEST_F(CliConventions, ExitStatusTellsWhyAConnectionFailed) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    auto host = startHost(hostDir, port, {"--require-secure-pairing"});
    const std::string code = codeOnceReady(*host);
    ASSERT_FALSE(code.empty()) << host->output();
    const std::string address = "127.0.0.1:" + std::to_string(port);

    // A port that takes connections and never answers them.
    auto silent = platform::makeNetwork()->listen("127.0.0.1", 0);
    ASSERT_TRUE(silent.has_value());
    const int closedPort = freePort();
    ASSERT_NE(closedPort, 0);

    const struct {
        const char* what;
        Args args;
        int status;
        std::string line;  // on standard error
    } cases[] = {
        {"nothing listens", {"127.0.0.1:" + std::to_string(closedPort)}, 4, "client: Connection failed: "},
        {"no code", {address}, 5, "client: This computer is not trusted."},
        {"a wrong code", {address, "--code", code == "000-000" ? "111111" : "000000"}, 5,
         "client: Connection rejected: This device is not trusted. Use the current pairing code."},
        {"refused by the host", {address, "--code", code, "--protocol", "1"}, 3,
         "client: Connection rejected: This computer requires secure pairing"},
        {"no answer", {"127.0.0.1:" + std::to_string((*silent)->port())}, 6, "client: Connection failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Args args{"connect"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--seconds", "1"});
        auto r = cli(args, ctrlDir);
        EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(c.line), std::string::npos) << r.out;
    }

    auto paired = cli({"connect", address, "--code", code, "--seconds", "1"}, ctrlDir);
    EXPECT_EQ(paired.exitCode, 0) << paired.out << paired.err;
    auto ctrlID = cli({"id"}, ctrlDir).out.substr(11, 22);
    auto connected = host->waitForLine("host: Connected: ");
    ASSERT_TRUE(connected) << host->output();
    EXPECT_NE(connected->find(" (" + ctrlID + ", from 127.0.0.1:"), std::string::npos) << *connected;
    host->signal(SIGINT);
    EXPECT_EQ(host->wait(), 0);
    // Each change of state is printed once.
    const std::string out = host->output();
    const std::string ready = "host: Ready on this network (port " + std::to_string(port) + ") • Internet relay not configured\n";
    EXPECT_EQ(out.find(ready), out.rfind(ready)) << out;
}

// The trusted list from both sides of a pairing, and taking a PC back: it must pair again.
TEST_F(CliConventions, TrustedListShowsBothSidesAndRemoveRevokes) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    const std::string hostFingerprint = fingerprintOf(hostDir), ctrlFingerprint = fingerprintOf(ctrlDir);
    ASSERT_FALSE(hostFingerprint.empty());
    const std::string hostID = cli({"id"}, hostDir).out.substr(11, 22), ctrlID = cli({"id"}, ctrlDir).out.substr(11, 22);
    auto empty = cli({"trusted", "list"}, hostDir);
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "No trusted PCs yet.\n");

    auto host = startHost(hostDir, port);
    const std::string code = codeOnceReady(*host);
    ASSERT_FALSE(code.empty()) << host->output();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(cli({"connect", address, "--code", code, "--seconds", "1"}, ctrlDir).exitCode, 0);
    const std::string next = codeOnceReady(*host);  // the code after the pairing

    const struct {
        std::string dir, row;
    } sides[] = {
        {ctrlDir, hostID + " +.+ +host +" + address + " +" + hostFingerprint + " +yes\n"},
        {hostDir, ctrlID + " +.+ +controller +127\\.0\\.0\\.1 +.+ +yes\n"},
    };
    for (const auto& side : sides) {
        auto list = cli({"trusted", "list"}, side.dir);
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_TRUE(list.out.starts_with("ID ")) << list.out;
        EXPECT_NE(list.out.find("NAME"), std::string::npos);
        EXPECT_NE(list.out.find("FINGERPRINT"), std::string::npos);
        EXPECT_TRUE(std::regex_search(list.out, std::regex(side.row))) << list.out;
    }

    auto unknown = cli({"trusted", "remove", "QEL-AAAAA-AAAAA-AAAAAA"}, hostDir);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("no trusted PC has the ID QEL-AAAAA-AAAAA-AAAAAA"), std::string::npos) << unknown.err;
    auto wrongRole = cli({"trusted", "remove", ctrlID, "--role", "host"}, hostDir);
    EXPECT_EQ(wrongRole.exitCode, 1) << wrongRole.out;
    // Typed in lower case, as a person might.
    std::string typed = ctrlID;
    for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto removed = cli({"trusted", "remove", typed}, hostDir);
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_NE(removed.out.find("Removed "), std::string::npos) << removed.out;
    EXPECT_NE(removed.out.find("(" + ctrlID + ", controller)"), std::string::npos) << removed.out;
    EXPECT_EQ(cli({"trusted", "list"}, hostDir).out, "No trusted PCs yet.\n");

    // The running host turns the removed controller away until it pairs again with a code.
    ASSERT_FALSE(next.empty()) << host->output();
    auto turnedAway = cli({"connect", address, "--seconds", "1"}, ctrlDir);
    EXPECT_EQ(turnedAway.exitCode, 5) << turnedAway.out << turnedAway.err;
    // This PC still trusts the host, so a code alone is not proved: it says how.
    auto codeAlone = cli({"connect", address, "--code", "000000", "--seconds", "1"}, ctrlDir);
    EXPECT_EQ(codeAlone.exitCode, 5);
    EXPECT_NE(codeAlone.err.find("add --pair-again"), std::string::npos) << codeAlone.err;
    auto again = cli({"connect", address, "--code", next, "--pair-again", "--seconds", "1"}, ctrlDir);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    host->signal(SIGINT);
    EXPECT_EQ(host->wait(), 0);
}

// A host set up again answers at the old address with another key: the controller refuses it,
// shows both fingerprints and how to pair it again.
TEST_F(CliConventions, ChangedHostKeyShowsBothFingerprints) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string newDir = (tmp / "host-again").string();
    const std::string oldFingerprint = fingerprintOf(hostDir), newFingerprint = fingerprintOf(newDir);
    const std::string oldID = cli({"id"}, hostDir).out.substr(11, 22);
    ASSERT_FALSE(oldFingerprint.empty());
    ASSERT_NE(oldFingerprint, newFingerprint);
    {
        auto host = startHost(hostDir, port);
        const std::string code = codeOnceReady(*host);
        ASSERT_FALSE(code.empty()) << host->output();
        ASSERT_EQ(cli({"connect", address, "--code", code, "--seconds", "1"}, ctrlDir).exitCode, 0);
        host->signal(SIGINT);
        ASSERT_EQ(host->wait(), 0);
    }
    auto host = startHost(newDir, port);
    ASSERT_FALSE(codeOnceReady(*host).empty()) << host->output();
    auto r = cli({"connect", address, "--seconds", "1"}, ctrlDir);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the remote computer certificate changed; remove and pair it again (trusted fingerprint " +
                         oldFingerprint + ", presented fingerprint " + newFingerprint + ")"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("brindle-cli trusted remove " + oldID), std::string::npos) << r.err;
    host->signal(SIGINT);
    EXPECT_EQ(host->wait(), 0);
}

}  // namespace
}  // namespace brindle
