// The command line and the nonce memory, without a network.
#include <gtest/gtest.h>

#include "relay_server/nonce_cache.h"
#include "relay_server/options.h"

namespace brindle::relay {
namespace {

using namespace std::chrono_literals;

// Feeds every setting a value that can be told apart from its neighbours: the limits count down 7,
// 6, 5, 4, so two flags wired to each other's setting would fail.
TEST(RelaySettings, EveryFlagReachesItsSetting) {
    const std::string token(48, 'k');
    // The spellings vary on purpose. The token uses the = form and the others a separate argument,
    // the IPv6 brackets are dropped from the host, and durations come with units or bare, where 3
    // means seconds. An idle timeout of 0 is accepted.
    auto cl = parseCommandLine({"--listen", "[::1]:8443", "--token=" + token, "--cert", "c.pem", "--key", "k.pem",
                                "--path", "/tunnel", "--time-window", "2m", "--join-wait", "1500ms",
                                "--request-timeout", "3", "--idle-timeout", "0", "--ping-interval", "1h",
                                "--max-connections", "7", "--max-per-address", "6", "--max-registrations", "5",
                                "--max-tunnels", "4", "--max-header-bytes", "4096", "--max-frame-bytes", "1000",
                                "--threads", "3"});
    ASSERT_TRUE(cl) << cl.error().message();
    const ServerOptions& o = cl->options;
    EXPECT_EQ(o.listenHost, "::1");
    EXPECT_EQ(o.listenPort, 8443);
    EXPECT_EQ(o.token, token);
    EXPECT_TRUE(o.tls());
    EXPECT_EQ(o.path, "/tunnel");
    EXPECT_EQ(o.timeWindow, 120s);
    EXPECT_EQ(o.limits.joinWait, 1500ms);
    EXPECT_EQ(o.limits.requestTimeout, 3s);
    EXPECT_EQ(o.limits.idleTimeout, 0ms);
    EXPECT_EQ(o.limits.pingInterval, 1h);
    EXPECT_EQ(o.limits.maxConnections, 7u);
    EXPECT_EQ(o.limits.maxPerAddress, 6u);
    EXPECT_EQ(o.limits.maxRegistrations, 5u);
    EXPECT_EQ(o.limits.maxTunnels, 4u);
    EXPECT_EQ(o.limits.maxHeaderBytes, 4096u);
    EXPECT_EQ(o.limits.maxFrameBytes, 1000u);
    EXPECT_EQ(o.threads, 3u);

    // The file is read when the relay starts (and on SIGHUP), not while parsing.
    auto fromFile = parseCommandLine({"--listen", "0.0.0.0:0", "--token-file", "/etc/brindle-relay/token"});
    ASSERT_TRUE(fromFile) << fromFile.error().message();
    EXPECT_EQ(fromFile->options.tokenFile, "/etc/brindle-relay/token");
    EXPECT_TRUE(fromFile->options.token.empty());

    // With only the required flag given, the rest must hold its default, such as 8 * 1024 * 1024 =
    // 8,388,608 bytes for a frame.
    auto defaults = parseCommandLine({"--listen", "0.0.0.0:0"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->options.path, "/relay");
    EXPECT_EQ(defaults->options.timeWindow, 300s);
    EXPECT_EQ(defaults->options.limits.joinWait, 20s);
    EXPECT_EQ(defaults->options.limits.maxFrameBytes, 8u * 1024 * 1024);
    EXPECT_FALSE(defaults->options.tls());
}

TEST(RelaySettings, BadCommandLinesAreRefusedWithTheirReason) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each command line is meant to fail for one reason. 70000 is above the highest port, 65535.
    // An IPv6 host without brackets is refused because its colons can't be told from the one
    // before the port. The token ending in ! has 41 characters, so its length is fine and the
    // character is what gets it refused.
    const Case cases[] = {
        {{}, "--listen HOST:PORT is required"},
        {{"--listen", "8443"}, "--listen needs HOST:PORT"},
        {{"--listen", "::1:8443"}, "--listen needs HOST:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "--listen needs HOST:PORT"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "127.0.0.1:0", "--token", "too-short"}, "32 to 128 characters"},
        {{"--listen", "127.0.0.1:0", "--token", std::string(40, 'a') + "!"}, "32 to 128 characters"},
        {{"--listen", "127.0.0.1:0", "--cert", "c.pem"}, "--cert and --key go together"},
        {{"--listen", "127.0.0.1:0", "--path", "relay"}, "--path must begin with /"},
        {{"--listen", "127.0.0.1:0", "--path", "/api/presence"}, "presence endpoint"},
        {{"--listen", "127.0.0.1:0", "--join-wait", "soon"}, "invalid duration"},
        {{"--listen", "127.0.0.1:0", "--join-wait", "0"}, "must be more than zero"},
        {{"--listen", "127.0.0.1:0", "--time-window", "1500ms"}, "whole seconds"},
        {{"--listen", "127.0.0.1:0", "--max-tunnels", "-1"}, "--max-tunnels needs a value"},  // a dash is never a value
        {{"--listen", "127.0.0.1:0", "--token", std::string(40, 'a'), "--token-file", "t"}, "not both"},
        {{"--listen", "127.0.0.1:0", "--path", "/healthz"}, "health endpoint"},
        {{"--listen", "127.0.0.1:0", "--frobnicate"}, "unknown argument"},
    };
    for (const auto& tc : cases) {
        auto cl = parseCommandLine(tc.args);
        // This has to stop the test, because error() below may only be read when parsing failed.
        ASSERT_FALSE(cl) << ::testing::PrintToString(tc.args);
        EXPECT_NE(cl.error().message().find(tc.message), std::string::npos)
            << ::testing::PrintToString(tc.args) << ": " << cl.error().message();
    }
}

// Each call gives a nonce, the time until which it is kept and the current time, so the test moves
// the clock by hand and never sleeps.
TEST(RelaySettings, NoncesAreRememberedForTheirWindowThenForgotten) {
    // Room for two nonces, so the third one meets a full cache.
    NonceCache cache(2);
    EXPECT_EQ(cache.remember("aaaaaaaaaaaaaaaaaaaaaaaa", 100, 10), NonceCache::Outcome::fresh);
    // The time is 50 and the nonce is kept until 100, so it is still known.
    EXPECT_EQ(cache.remember("aaaaaaaaaaaaaaaaaaaaaaaa", 100, 50), NonceCache::Outcome::replayed);
    EXPECT_EQ(cache.remember("bbbbbbbbbbbbbbbbbbbbbbbb", 200, 50), NonceCache::Outcome::fresh);
    // Full: nothing is forgotten early to make room.
    EXPECT_EQ(cache.remember("cccccccccccccccccccccccc", 300, 60), NonceCache::Outcome::full);
    // One step before its end the first nonce is still refused, which also shows that the failed
    // attempt to add a third did not push it out.
    EXPECT_EQ(cache.remember("aaaaaaaaaaaaaaaaaaaaaaaa", 100, 99), NonceCache::Outcome::replayed);
    // Past its time the first is gone, and its room is free again.
    EXPECT_EQ(cache.remember("cccccccccccccccccccccccc", 300, 101), NonceCache::Outcome::fresh);
    EXPECT_EQ(cache.size(), 2u);
    // The first nonce is no longer remembered, so the answer is full and not replayed. The other
    // two are kept until 200 and 300 and hold both places at 101.
    EXPECT_EQ(cache.remember("aaaaaaaaaaaaaaaaaaaaaaaa", 400, 101), NonceCache::Outcome::full);
}

}  // namespace
}  // namespace brindle::relay
