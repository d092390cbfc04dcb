// What an administrator sees of the relay: the start line, token files that cannot be used,
// SIGHUP reloading the certificate and token under an open tunnel, /healthz and --version.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "relay_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brindle::relay::testing {
namespace {

using brindle::testing::ChildProcess;
using brindle::testing::runProcess;
using brindle::testing::TempDir;

const std::string kAdminTokenA = "Admin_Token_A_" + std::string(30, 'a');
const std::string kAdminTokenB = "Admin_Token_B_" + std::string(30, 'b');

// Replaced by a rename, as certificate tools do, so the relay never reads half a file.
void replaceFile(const std::filesystem::path& path, const std::string& text) {
    auto temporary = path;
    temporary += ".new";
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, path);
}

TEST(RelayAdmin, TheStartLineSaysSchemeTokenAndPath) {
    TempDir dir;
    PemPair pem = makeCertificate(KeyType::ec);
    replaceFile(dir / "cert.pem", pem.certificate);
    replaceFile(dir / "key.pem", pem.key);
    replaceFile(dir / "token", kAdminTokenA + "\n");
    struct Case {
        const char* name;
        std::function<void(ServerOptions&)> tweak;
        const char* summary;
    };
    const Case cases[] = {
        {"open", {}, "(ws, no token, path /relay)"},
        {"token", [](ServerOptions& o) { o.token = kAdminTokenA; }, "(ws, token required, path /relay)"},
        {"token file, other path", [&](ServerOptions& o) {
             o.tokenFile = (dir / "token").string();
             o.path = "/tunnel";
         }, "(ws, token required, path /tunnel)"},
        {"tls", [&](ServerOptions& o) {
             o.certFile = (dir / "cert.pem").string();
             o.keyFile = (dir / "key.pem").string();
         }, "(wss, no token, path /relay)"},
        {"tls and token", [&](ServerOptions& o) {
             o.certFile = (dir / "cert.pem").string();
             o.keyFile = (dir / "key.pem").string();
             o.token = kAdminTokenA;
         }, "(wss, token required, path /relay)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Relay relay(tc.tweak);
        auto lines = relay.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "relay: listening on 127.0.0.1:" + std::to_string(relay.port()) + " " + tc.summary);
    }
}

TEST(RelayAdmin, ATokenFileThatCannotServeStopsTheStartWithTheReason) {
    TempDir dir;
    replaceFile(dir / "empty", "");
    replaceFile(dir / "blank", "  \n" + kAdminTokenA + "\n");
    replaceFile(dir / "short", "too-short\n");
    std::filesystem::create_directory(dir / "folder");
    // Root reads whatever the mode bits say: a link to nothing is what root cannot read.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "is empty"},
        {"blank", "is empty"},  // the token is the first line, not the first non-blank one
        {"short", "32 to 128 characters"},
        {"folder", "is a folder"},
        {"dangling", "No such file or directory"},
        {"missing", "No such file or directory"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.file);
        const std::string file = (dir / tc.file).string();
        auto r = runProcess(BRINDLE_RELAY_PATH, {"--listen", "127.0.0.1:0", "--token-file", file}, {}, 10s);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(tc.reason), std::string::npos) << r.err;
        // Not a usage error: the command line was right, the file is not.
        EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
    }
}

TEST(RelayAdmin, HealthAnswersWithoutTokenAndTellsNothing) {
    Relay relay([](ServerOptions& o) { o.token = kAdminTokenA; });
    ClientIo io;
    Device host = Device::make();
    auto h = relay.registerHost(io, host, relay.as(host.host(), kAdminTokenA));
    ASSERT_TRUE(h);

    auto health = httpGet(io, relay.port(), "/healthz");
    EXPECT_EQ(health.status, 200) << health.error;
    EXPECT_EQ(health.body, "ok\n");
    EXPECT_EQ(health.body.find("QEL-"), std::string::npos);
    EXPECT_EQ(health.headers["cache-control"], "no-store");
    // A query changes nothing; only GET is answered.
    EXPECT_EQ(httpGet(io, relay.port(), "/healthz?verbose=1").body, "ok\n");
    auto post = rawExchange(io, relay.port(), "POST /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.status, 404);
    // The presence list still wants the token.
    EXPECT_EQ(httpGet(io, relay.port(), "/api/presence").status, 401);
}

TEST(RelayAdmin, VersionIsPrintedWithoutStarting) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--listen", "127.0.0.1:0", "--version"}}) {
        auto r = runProcess(BRINDLE_RELAY_PATH, args, {}, 10s);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(brindle-relay \d+\.\d+\.\d+\n)"))) << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// A certificate renewal or a token change by SIGHUP: open tunnels carry on, new connections
// get the new certificate and must bring the new token, and a reload that fails keeps both.
TEST(RelayAdmin, HangUpReloadsCertificateAndTokenWithoutDroppingTunnels) {
    TempDir dir;
    PemPair first = makeCertificate(KeyType::ec), second = makeCertificate(KeyType::ed25519);
    replaceFile(dir / "cert.pem", first.certificate);
    replaceFile(dir / "key.pem", first.key);
    replaceFile(dir / "token", kAdminTokenA + "\n");
    ChildProcess relay(BRINDLE_RELAY_PATH,
                       {"--listen", "127.0.0.1:0", "--token-file", (dir / "token").string(), "--cert",
                        (dir / "cert.pem").string(), "--key", (dir / "key.pem").string(), "--threads", "2"});
    ASSERT_TRUE(relay.started());
    auto listening = relay.waitForLine("relay: listening on ", 10s);
    ASSERT_TRUE(listening) << relay.output();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*listening, m,
                                 std::regex(R"(relay: listening on 127\.0\.0\.1:(\d+) \(wss, token required, path /relay\))")))
        << *listening;
    const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));

    ClientIo io;
    auto trustFirst = trustingClient(first.certificate), trustSecond = trustingClient(second.certificate);
    auto dial = [&](const relayauth::Headers& headers, const std::string& token, asio::ssl::context* tls) {
        ConnectOptions o;
        o.headers = headers;
        o.token = token;
        o.tls = tls;
        return connect(io, port, o);
    };
    Device host = Device::make(), controller = Device::make();
    auto h = dial(host.host(), kAdminTokenA, trustFirst.get());
    ASSERT_TRUE(h.client) << h.status << " " << h.error;
    ASSERT_TRUE(relay.waitForLine("relay: register " + host.id));
    auto c = dial(controller.controller(host), kAdminTokenA, trustFirst.get());
    ASSERT_TRUE(c.client) << c.status << " " << c.error;
    ASSERT_TRUE(c.client->readReady());
    ASSERT_TRUE(h.client->readReady());

    replaceFile(dir / "cert.pem", second.certificate);
    replaceFile(dir / "key.pem", second.key);
    replaceFile(dir / "token", kAdminTokenB + "\n");
    relay.signal(SIGHUP);
    ASSERT_TRUE(relay.waitForLine("relay: reloaded (wss, token required)", 10s)) << relay.output();

    // The tunnel opened before the reload still carries bytes both ways.
    const Bytes down(70'000, 0x5a), up(3'000, 0xa5);
    ASSERT_TRUE(h.client->write(down));
    auto gotDown = c.client->readExactly(down.size());
    ASSERT_TRUE(gotDown);
    EXPECT_EQ(*gotDown, down);
    ASSERT_TRUE(c.client->write(up));
    auto gotUp = h.client->readExactly(up.size());
    ASSERT_TRUE(gotUp);
    EXPECT_EQ(*gotUp, up);

    // New handshakes see the new certificate: a client trusting only the old one gets nowhere.
    Device other = Device::make();
    auto stale = dial(other.host(), kAdminTokenB, trustFirst.get());
    EXPECT_FALSE(stale.client);
    EXPECT_EQ(stale.status, 0);
    // The new token is required, the old one refused.
    auto oldToken = dial(other.host(), kAdminTokenA, trustSecond.get());
    EXPECT_FALSE(oldToken.client);
    EXPECT_EQ(oldToken.status, 401);
    EXPECT_EQ(httpGet(io, port, "/api/presence", "X-Qel-Relay-Token: " + kAdminTokenA + "\r\n", trustSecond.get()).status, 401);
    auto fresh = dial(other.host(), kAdminTokenB, trustSecond.get());
    EXPECT_TRUE(fresh.client) << fresh.status << " " << fresh.error;
    EXPECT_EQ(httpGet(io, port, "/healthz", {}, trustSecond.get()).status, 200);

    // A reload that cannot read its files keeps what was loaded, and says why.
    replaceFile(dir / "token", "");
    relay.signal(SIGHUP);
    auto failed = relay.waitForLine("relay: reload failed", 10s);
    ASSERT_TRUE(failed) << relay.output();
    EXPECT_NE(failed->find("is empty"), std::string::npos) << *failed;
    Device late = Device::make();
    auto still = dial(late.host(), kAdminTokenB, trustSecond.get());
    EXPECT_TRUE(still.client) << still.status << " " << still.error;
    ASSERT_TRUE(h.client->write(up));
    auto again = c.client->readExactly(up.size());
    ASSERT_TRUE(again);

    relay.signal(SIGTERM);
    EXPECT_EQ(relay.wait(10s), 0);
    EXPECT_EQ(relay.output().find(kAdminTokenA), std::string::npos);
    EXPECT_EQ(relay.output().find(kAdminTokenB), std::string::npos);
}

}  // namespace
}  // namespace brindle::relay::testing
