// The brindle-relay program itself: its listening line, its event lines, Ctrl+C and TERM,
// and its answer to a bad command line.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "relay_client.h"
#include "support/process.h"

namespace brindle::relay::testing {
namespace {

using brindle::testing::ChildProcess;
using brindle::testing::runProcess;

// The prefix's 14 characters and thirty digits make a token of 44 characters, which lies inside
// the 32 to 128 that the command line accepts.
const std::string kProcessToken = "Process_Token_" + std::string(30, '7');

TEST(RelayProcess, ListensRegistersJoinsAndStopsCleanlyOnASignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // Started as a script's background job is: with the signal ignored. It stops all the same.
        std::optional<ChildProcess> started;
        {
            // The guard covers only this inner block, so the child starts while it is in place and
            // the rest of the test runs without it. The optional is declared outside because the
            // process has to outlive the block.
            brindle::testing::InheritedIgnoredStopSignals ignored;
            started.emplace(BRINDLE_RELAY_PATH,
                            std::vector<std::string>{"--listen", "127.0.0.1:0", "--token", kProcessToken, "--threads", "1"});
        }
        ChildProcess& relay = *started;
        ASSERT_TRUE(relay.started());
        auto listening = relay.waitForLine("relay: listening on ", 10s);
        ASSERT_TRUE(listening) << relay.output();
        std::smatch m;
        // The relay was asked for port 0, so this line is how the test learns the real port. The
        // whole line has to match, and m points into *listening, which must therefore stay alive
        // while m is read.
        ASSERT_TRUE(std::regex_match(*listening, m, std::regex(R"(relay: listening on 127\.0\.0\.1:(\d+) \(ws, token required, path /relay\))"))) << *listening;
        const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
        ASSERT_NE(port, 0);

        ClientIo io;
        Device host = Device::make(), controller = Device::make();
        ConnectOptions ho, co;
        ho.headers = host.host();
        co.headers = controller.controller(host);
        ho.token = co.token = kProcessToken;
        auto h = mustConnect(io, port, ho);
        ASSERT_TRUE(h);
        EXPECT_TRUE(relay.waitForLine("relay: accept 127.0.0.1:"));
        EXPECT_TRUE(relay.waitForLine("relay: register " + host.id));
        auto c = mustConnect(io, port, co);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->readReady());
        EXPECT_TRUE(h->readReady());
        EXPECT_TRUE(relay.waitForLine("relay: join " + controller.id + " -> " + host.id));
        auto refused = httpGet(io, port, "/api/presence");
        EXPECT_EQ(refused.status, 401);
        EXPECT_TRUE(relay.waitForLine(" 401 missing-token"));

        // The signal goes out only after both ends have read their ready line, so there is a live
        // tunnel for the relay to close.
        relay.signal(sig);
        // The relay says goodbye to both ends before it exits.
        EXPECT_TRUE(c->waitForEnd());
        EXPECT_TRUE(h->waitForEnd());
        // A status of 0 shows that the signal was handled instead of killing the process. The
        // output is searched only after the exit, so lines printed during the shutdown are there
        // to be found.
        EXPECT_EQ(relay.wait(10s), 0);
        EXPECT_NE(relay.output().find("relay: close tunnel " + controller.id + " -> " + host.id + ": relay stopping"),
                  std::string::npos)
            << relay.output();
        EXPECT_EQ(relay.output().find(kProcessToken), std::string::npos);
    }
}

TEST(RelayProcess, BadArgumentsPrintUsageAndExitWith2) {
    // The cases are no arguments, a flag without its value, an address without a port, a token of
    // 5 characters and an unknown flag.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--listen"}, {"--listen", "nowhere"}, {"--listen", "127.0.0.1:0", "--token", "short"}, {"--verbose"},
    };
    for (const auto& args : cases) {
        auto r = runProcess(BRINDLE_RELAY_PATH, args, {}, 10s);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: brindle-relay --listen HOST:PORT"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // Help that was asked for is a success: it goes to standard output with status 0, while the
    // usage after a mistake goes to standard error.
    auto help = runProcess(BRINDLE_RELAY_PATH, {"--help"}, {}, 10s);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--max-frame-bytes"), std::string::npos);

    // Arguments that parse but cannot be served: a clear message and 1.
    auto missing = runProcess(BRINDLE_RELAY_PATH, {"--listen", "127.0.0.1:0", "--cert", "/nonexistent/c.pem", "--key",
                                                   "/nonexistent/k.pem"},
                              {}, 10s);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read /nonexistent/c.pem"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace brindle::relay::testing
