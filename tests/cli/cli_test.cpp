/*
 * Runs the command-line program as real child processes and judges it by exit codes, printed lines
 * and the files it leaves behind. The simpler tests run one command at a time, while the session
 * tests start a host on a free loopback port, read its one-time password, and then point a
 * controller at it. A host must have reported that it is ready before a controller connects, and
 * its code pairs the first one. Later runs with the same controller directory rely on the trust
 * stored there. Bad arguments are expected to give exit code 2, and sessions to give 0 when they
 * end normally.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <csignal>
#include <regex>
#include <zlib.h>

#include <cstring>

#include "cli_user.h"
#include "png_file.h"
#include "platform/network.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using testing::runProcess;
using testing::TempDir;

// Gives each test a temporary directory and an environment built on it, so identities and settings
// from one test do not reach another.
class CliTest : public ::testing::Test {
protected:
    // A loopback port the system picked and let go again.
    static int freePort() {
        auto probe = platform::makeNetwork()->listen("127.0.0.1", 0);
        // A non-fatal check, since the fatal kind cannot be used in a function that returns a
        // value. On failure the result is 0, and callers assert that it is not.
        EXPECT_TRUE(probe.has_value());
        return probe ? (*probe)->port() : 0;
    }
    // The host's one-time password once it is ready on the network; empty (a failure) if not.
    static std::string codeOnceReady(testing::ChildProcess& host) {
        auto codeLine = host.waitForLine("One-time password: ");
        if (!codeLine || !host.waitForLine("host: Ready on this network")) {
            // Records the failure with the host's output and lets the function return an empty
            // string. The caller still has to stop the test by asserting that the code is not
            // empty.
            ADD_FAILURE() << host.output();
            return {};
        }
        return codeLine->substr(codeLine->find(": ") + 2);
    }

    // Declared before the environment because that member's initialiser uses its path.
    TempDir tmp;
    std::map<std::string, std::string> env = testing::cliUserEnvironment(tmp.path());
};

TEST_F(CliTest, IdCreatesThenReloadsTheSameIdentity) {
    auto first = runProcess(BRINDLE_CLI_PATH, {"id"}, env);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::smatch m;
    // The pattern is anchored at both ends, so an extra line of output fails too. The ID has
    // groups of 5, 5 and 6 characters, and the fingerprint is one hex pair plus 31 more, 32 bytes
    // in all. Group 3 is the repeated pair inside the fingerprint, which is why the configuration
    // path is group 4.
    ASSERT_TRUE(std::regex_search(first.out, m,
                                  std::regex("^Device ID: (QEL-[A-Z2-7]{5}-[A-Z2-7]{5}-[A-Z2-7]{6})\n"
                                             "Device name: .+\n"
                                             "Certificate fingerprint: ([0-9A-F]{2}(:[0-9A-F]{2}){31})\n"
                                             "Configuration: (.+)\n$")))
        << first.out;
    // No directory was given on the command line, so this also proves that the default location
    // follows the test's environment and stays under the temporary directory.
    EXPECT_EQ(m[4].str(), (tmp / "config" / "Corvanel" / "Brindle Test" / "config.json").string());
    auto second = runProcess(BRINDLE_CLI_PATH, {"id"}, env);
    // Comparing the whole output covers the ID, the name, the fingerprint and the path at once: a
    // newly made identity on the second run would differ.
    EXPECT_EQ(second.out, first.out);
}

TEST_F(CliTest, ConfigDirGivesASecondIdentity) {
    auto a = runProcess(BRINDLE_CLI_PATH, {"id", "--config-dir", (tmp / "a").string()}, env);
    // Also covers the other way to write the option: joined with an equals sign and placed before
    // the command.
    auto b = runProcess(BRINDLE_CLI_PATH, {"--config-dir=" + (tmp / "b").string(), "id"}, env);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    // The first 33 characters are exactly the label and the ID: 11 for "Device ID: " and 22 for
    // the ID itself (4 + 5 + 1 + 5 + 1 + 6).
    EXPECT_NE(a.out.substr(0, 33), b.out.substr(0, 33));
    EXPECT_NE(a.out.find((tmp / "a" / "config.json").string()), std::string::npos);
}

TEST_F(CliTest, ErrorsAreClearAndExitNonZero) {
    // In order: no command at all, an unknown command, an option without its value, and an
    // argument too many.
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
    // Exit code 1 rather than 2: the command line was right and the failure lies in the file,
    // whose JSON lacks its closing brace.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("configuration file is not valid JSON"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// Two identities on one machine pair from two terminals, then reconnect without the code.
TEST_F(CliTest, HostAndConnectPairThenReconnect) {
    // Separate directories make the two ends different identities; each keeps its own through all
    // the runs below, so the pairing made once is there for the later ones.
    std::string hostDir = (tmp / "host").string(), ctrlDir = (tmp / "ctrl").string();
    testing::ChildProcess host(BRINDLE_CLI_PATH, {"host", "--config-dir", hostDir, "--port", "0", "--source", "test-pattern"}, env);
    EXPECT_EQ(host.wait(std::chrono::seconds(10)), 2);  // port 0 is refused

    // A free port picked by the system.
    const int port = freePort();
    ASSERT_NE(port, 0);
    // Started as a script's background job is, with Ctrl+C ignored: it stops on it all the same.
    std::optional<testing::ChildProcess> started;
    {
        // Ignored signals stay ignored in a program started from this process. The guard covers
        // just this block, so only the host's start is affected, and the optional lets the host
        // live on after the block ends.
        testing::InheritedIgnoredStopSignals ignored;
        started.emplace(BRINDLE_CLI_PATH,
                        std::vector<std::string>{"host", "--config-dir", hostDir, "--port", std::to_string(port),
                                                 "--source", "test-pattern"},
                        env);
    }
    testing::ChildProcess& running = *started;
    ASSERT_TRUE(running.waitForLine("Device ID: QEL-").has_value()) << running.output();
    auto codeLine = running.waitForLine("One-time password: ");
    ASSERT_TRUE(codeLine.has_value()) << running.output();
    // Kept for the pairing below and to compare with the code the host shows after it.
    std::string code = codeLine->substr(codeLine->find(": ") + 2);
    ASSERT_TRUE(running.waitForLine("host: Ready on this network (port " + std::to_string(port) + ")").has_value())
        << running.output();

    std::string address = "127.0.0.1:" + std::to_string(port);
    // The refusal comes from a missing code, not a mistaken one: this controller has not been
    // paired and sends none. The code itself must stay usable for the next run.
    auto wrong = runProcess(BRINDLE_CLI_PATH, {"connect", address, "--config-dir", ctrlDir, "--seconds", "1"}, env);
    EXPECT_EQ(wrong.exitCode, 5);  // no code
    EXPECT_NE(wrong.err.find("client: This computer is not trusted. Enter the six-digit pairing code shown on it."),
              std::string::npos)
        << wrong.err;

    auto first = runProcess(BRINDLE_CLI_PATH,
                            {"connect", address, "--code", code, "--config-dir", ctrlDir, "--seconds", "1"}, env);
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("client: Connecting directly to " + address + "…"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("client: Connected securely to "), std::string::npos) << first.out;
    // The code was used up and a new one is shown as the controller is admitted.
    auto next = running.waitForLine("One-time password: ");
    ASSERT_TRUE(next.has_value()) << running.output();
    EXPECT_NE(next->substr(next->find(": ") + 2), code);
    EXPECT_TRUE(running.waitForLine("host: Connected: ").has_value()) << running.output();

    // No code this time: the controller gets in on the trust stored in its directory. The verbose
    // switch brings out the log line that names the protocol.
    auto again = runProcess(BRINDLE_CLI_PATH, {"connect", address, "--config-dir", ctrlDir, "--seconds", "1", "--verbose"},
                            env);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("client: Connected securely to "), std::string::npos) << again.out;
    // Only the start of the feature list is checked here; the secure pairing test checks the full
    // line.
    EXPECT_NE(again.out.find("log: the session speaks qel-remote-test-v2 with moves"), std::string::npos) << again.out;
    // Told to speak the first version only, a controller is met there.
    auto older = runProcess(BRINDLE_CLI_PATH,
                            {"connect", address, "--config-dir", ctrlDir, "--seconds", "1", "--verbose", "--protocol", "1"},
                            env);
    EXPECT_EQ(older.exitCode, 0) << older.out << older.err;
    // The newline straight after v1 proves that no feature list follows, unlike the second
    // version's line.
    EXPECT_NE(older.out.find("log: the session speaks qel-remote-test-v1\n"), std::string::npos) << older.out;
    auto wrongVersion = runProcess(BRINDLE_CLI_PATH, {"connect", address, "--protocol", "3"}, env);
    EXPECT_EQ(wrongVersion.exitCode, 2);
    EXPECT_NE(wrongVersion.err.find("--protocol must be 1 or 2"), std::string::npos) << wrongVersion.err;

    // The host was started with this signal ignored, so a normal exit here proves that it sets its
    // own handling.
    running.signal(SIGINT);
    EXPECT_EQ(running.wait(), 0);
    EXPECT_NE(running.output().find("host: Connections are off"), std::string::npos) << running.output();

    // Without a display the real screen cannot be streamed, and the host says so.
    auto noScreen = runProcess(BRINDLE_CLI_PATH, {"host", "--config-dir", hostDir}, env);
    EXPECT_EQ(noScreen.exitCode, 1);
    EXPECT_NE(noScreen.err.find("use --source test-pattern"), std::string::npos) << noScreen.err;
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A host started with --require-secure-pairing refuses a controller that would pair by the
// older proof, and pairs one that can pair securely; the switch takes no value.
TEST_F(CliTest, HostRequiringSecurePairingRefusesTheOlderProof) {
    // A value must be refused outright instead of being dropped, so that nobody thinks that "=no"
    // would turn the requirement off.
    auto valued = runProcess(BRINDLE_CLI_PATH, {"host", "--require-secure-pairing=yes"}, env);
    EXPECT_EQ(valued.exitCode, 2);
    EXPECT_NE(valued.err.find("--require-secure-pairing takes no value"), std::string::npos) << valued.err;

    const int port = freePort();
    ASSERT_NE(port, 0);
    testing::ChildProcess host(BRINDLE_CLI_PATH, {"host", "--config-dir", (tmp / "host").string(), "--port",
                                                  std::to_string(port), "--source", "test-pattern",
                                                  "--require-secure-pairing"},
                               env);
    const std::string code = codeOnceReady(host);
    ASSERT_FALSE(code.empty());
    const std::string address = "127.0.0.1:" + std::to_string(port), ctrlDir = (tmp / "ctrl").string();

    // Limiting the controller to the first protocol version leaves it with only the older proof,
    // even though its code is the right one.
    auto older = runProcess(BRINDLE_CLI_PATH,
                            {"connect", address, "--code", code, "--config-dir", ctrlDir, "--seconds", "1",
                             "--protocol", "1"},
                            env);
    EXPECT_EQ(older.exitCode, 3);  // refused by the host
    EXPECT_NE(older.err.find("client: Connection rejected: This computer requires secure pairing, which this device "
                             "does not support."),
              std::string::npos)
        << older.err;
    // Uses the same code and controller directory as the refused run, so the refusal must neither
    // have used up the code nor stored any trust problem. Without --protocol the controller speaks
    // the second version.
    auto secure = runProcess(BRINDLE_CLI_PATH,
                             {"connect", address, "--code", code, "--config-dir", ctrlDir, "--seconds", "1",
                              "--verbose"},
                             env);
    EXPECT_EQ(secure.exitCode, 0) << secure.out << secure.err;
    // The whole list is compared up to the newline, so adding, removing or reordering a feature
    // means updating this line.
    EXPECT_NE(secure.out.find("log: the session speaks qel-remote-test-v2 with moves, lossless, pake, ping, text, cursor, monitors, control, rtt, clipboard, files\n"),
              std::string::npos)
        << secure.out;
    host.signal(SIGINT);
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// Streaming without a display: the host's test pattern draws where input lands, and the
// controller's snapshot shows it.
TEST_F(CliTest, ConnectClicksTypesAndSavesTheLastPicture) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    testing::ChildProcess host(BRINDLE_CLI_PATH, {"host", "--config-dir", (tmp / "host").string(), "--port",
                                                  std::to_string(port), "--source", "test-pattern"},
                               env);
    const std::string code = codeOnceReady(host);
    ASSERT_FALSE(code.empty());

    auto snapshot = tmp / "shot.png";
    // Click positions are in ten-thousandths of the picture: 1920 * 2500 / 10000 = 480 across and
    // 1080 * 7500 / 10000 = 810 down. The two seconds leave time for the drawn result to come back
    // before the last picture is saved.
    auto r = runProcess(BRINDLE_CLI_PATH,
                        {"connect", "127.0.0.1:" + std::to_string(port), "--code", code, "--config-dir",
                         (tmp / "ctrl").string(), "--seconds", "2", "--click", "2500,7500", "--type", "Hi!",
                         "--snapshot", snapshot.string()},
                        env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto png = testing::readPng(snapshot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 1920);
    EXPECT_EQ(png->height, 1080);
    // The click at 2500,7500 is drawn as a red block around pixel (480, 810).
    const std::uint8_t* p = png->rgb.data() + (std::size_t(810 + 5) * 1920 + 480 + 5) * 3;
    // The pixel is taken five to the right of and below the click, inside the block. Limits are
    // used instead of exact values so that slight colour changes in the stream do not fail the
    // test.
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 60);
    EXPECT_LT(p[2], 60);

    // One coordinate too many, a coordinate one past the top of the range, and a control character
    // in the text to type.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--click", "1,2,3"}, "--click needs X,Y from 0 to 9999"},
        {{"--click", "10000,5"}, "--click needs X,Y from 0 to 9999"},
        {{"--type", "a\x01"}, "--type has a character that cannot be typed (a control character, or not UTF-8)"},
    };
    for (const auto& [extra, message] : bad) {
        // No host is started for port 1: the exit code of 2 shows that the arguments are judged
        // before any connection matters.
        std::vector<std::string> args{"connect", "127.0.0.1:1", "--config-dir", (tmp / "ctrl").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto e = runProcess(BRINDLE_CLI_PATH, args, env);
        EXPECT_EQ(e.exitCode, 2);
        EXPECT_NE(e.err.find(message), std::string::npos) << e.err;
    }
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
}

// --stats prints the session's figures once a second as key=value fields: against a v2 host
// with its round trip and quality once measured, against a v1 host without them.
TEST_F(CliTest, ConnectPrintsTheSessionsFiguresEachSecond) {
    // The version 2 pattern requires numbers for the frame rate, quality and round trip, and rtt
    // among the protocol's features. The version 1 pattern requires a dash for those three
    // figures, so a made-up value would fail.
    const struct {
        const char* protocol;
        std::regex full;  // a line once everything the session can measure is in
    } cases[] = {
        {"2", std::regex(R"(^stats: fps=\d+\.\d updates=\d+\.\d size=1920x1080 quality=\d+ down=\d+B/s up=\d+B/s rtt=\d+\.\dms )"
                         R"(route=lan protocol=v2\([a-z,]*rtt[a-z,]*\)$)")},
        {"1", std::regex(R"(^stats: fps=- updates=\d+\.\d size=1920x1080 quality=- down=\d+B/s up=\d+B/s rtt=- )"
                         R"(route=lan protocol=v1$)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("host speaks v") + c.protocol);
        const int port = freePort();
        ASSERT_NE(port, 0);
        // Each version gets its own directory for both ends, so the second round starts with new
        // identities and has to pair again instead of using trust from the first.
        const auto dir = tmp / (std::string("v") + c.protocol);
        testing::ChildProcess host(BRINDLE_CLI_PATH, {"host", "--config-dir", (dir / "host").string(), "--port",
                                                      std::to_string(port), "--source", "test-pattern", "--protocol",
                                                      c.protocol},
                                   env);
        const std::string code = codeOnceReady(host);
        ASSERT_FALSE(code.empty());
        // No --seconds is given, so the controller keeps printing until the signal below stops it.
        testing::ChildProcess ctrl(BRINDLE_CLI_PATH, {"connect", "127.0.0.1:" + std::to_string(port), "--code", code,
                                                      "--config-dir", (dir / "ctrl").string(), "--stats"},
                                   env);
        int lines = 0;
        bool full = false;
        // The first second may come before the first pong; a few more must bring it.
        while (!full && lines < 20) {
            auto line = ctrl.waitForLine("stats: ");
            ASSERT_TRUE(line) << ctrl.output();
            ++lines;
            full = std::regex_search(*line, c.full);
        }
        EXPECT_TRUE(full) << ctrl.output();
        // If the very first line was already complete, the loop has seen just one, which does not
        // show that the output repeats. A second line is then asked for; after two or more the
        // point is proven.
        if (lines < 2) {
            EXPECT_TRUE(ctrl.waitForLine("stats: ")) << "one line each second";
        }
        // The controller is stopped first and must exit normally while its host is still running;
        // only then is the host stopped.
        ctrl.signal(SIGTERM);
        EXPECT_EQ(ctrl.wait(), 0) << ctrl.output();
        host.signal(SIGTERM);
        EXPECT_EQ(host.wait(), 0);
    }
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// Each line of --snapshot-lines names a file that gets the picture shown then, complete once it
// has that name; a file that cannot be written is reported and the session goes on.
TEST_F(CliTest, ConnectWritesASnapshotForEachLineItReads) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    testing::ChildProcess host(BRINDLE_CLI_PATH, {"host", "--config-dir", (tmp / "host").string(), "--port",
                                                  std::to_string(port), "--source", "test-pattern"},
                               env);
    const std::string code = codeOnceReady(host);
    ASSERT_FALSE(code.empty());

    auto requests = tmp / "requests.txt";
    // The directory "missing" is not created, so the third path cannot be written.
    auto ppm = tmp / "one.ppm", png = tmp / "two.png", nowhere = tmp / "missing" / "three.ppm";
    {
        // The block closes the stream, so the whole list is on disk before the controller reads
        // it.
        std::ofstream out(requests);
        // The order matters: the path that fails comes before the PNG, so the PNG appearing proves
        // that the session went on. The empty line in between must do no harm.
        out << ppm.string() << "\n\n" << nowhere.string() << "\n" << png.string() << "\n";
    }
    auto r = runProcess(BRINDLE_CLI_PATH,
                        {"connect", "127.0.0.1:" + std::to_string(port), "--code", code, "--config-dir",
                         (tmp / "ctrl").string(), "--seconds", "2", "--snapshot-lines", requests.string()},
                        env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("client: snapshot not written: cannot write " + nowhere.string()), std::string::npos)
        << r.err;

    std::ifstream in(ppm, std::ios::binary);
    std::string magic, size, maxval;
    // The PPM header is read as three lines, which leaves the stream at the first pixel byte.
    std::getline(in, magic);
    std::getline(in, size);
    std::getline(in, maxval);
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(size, "1920 1080");
    EXPECT_EQ(maxval, "255");
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 1920 * 1080 * 3 = 6220800 bytes. The rest of the file was read to its end, so both a cut-off
    // picture and trailing bytes would show.
    EXPECT_EQ(pixels.size(), std::size_t(1920) * 1080 * 3);
    auto second = testing::readPng(png);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->width, 1920);
    EXPECT_EQ(second->height, 1080);
    // Neither finished snapshot may leave a partly written file beside it.
    EXPECT_FALSE(std::filesystem::exists(tmp / "one.ppm.part"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "two.png.part"));

    // A dash stands for standard input, and two readers would take lines from each other, so
    // asking for both is a usage error.
    auto both = runProcess(BRINDLE_CLI_PATH, {"connect", "127.0.0.1:1", "--config-dir", (tmp / "ctrl").string(),
                                              "--type-lines", "-", "--snapshot-lines", "-"},
                           env);
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("cannot both read standard input"), std::string::npos) << both.err;
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// Reads the file's bytes unchanged. A file that cannot be opened gives an empty string, so
// comparing with the expected content also fails when the file is missing.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Two CLIs on loopback: a file and a folder go from the controller to the host's folder whole,
// each told on both sides; what cannot go makes the controller fail.
TEST_F(CliTest, ConnectSendsFilesAndFoldersThatTheHostPrintsAsReceived) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    const auto inbox = tmp / "inbox", src = tmp / "src";
    std::filesystem::create_directories(src / "Folder" / "sub");
    std::string big(2'500'000, '\0');
    // The second term moves the pattern on by one every 512 bytes. The first term alone repeats
    // every 256, so a block landing 512 bytes from its place would go unnoticed without it.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
    std::ofstream(src / "big.bin", std::ios::binary) << big;
    std::ofstream(src / "Folder" / "a.txt") << "alpha";
    std::ofstream(src / "Folder" / "sub" / "b.txt") << "beta";
    // Placed inside the folder to be sent: the controller must name it as not sent and must not
    // send the file it points to.
    std::filesystem::create_symlink("/etc/hostname", src / "Folder" / "link");
    // The inbox directory is not created by the test, so receiving has to work without one in
    // place.
    testing::ChildProcess host(BRINDLE_CLI_PATH,
                               {"host", "--config-dir", (tmp / "host").string(), "--port", std::to_string(port),
                                "--listen", "127.0.0.1", "--source", "test-pattern", "--receive-dir", inbox.string()},
                               env);
    const std::string code = codeOnceReady(host);
    ASSERT_FALSE(code.empty());
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string ctrlDir = (tmp / "ctrl").string();
    // There is no --seconds here: the controller is expected to end by itself once the sending is
    // done.
    auto sent = runProcess(BRINDLE_CLI_PATH,
                           {"connect", address, "--code", code, "--config-dir", ctrlDir, "--send",
                            (src / "big.bin").string(), (src / "Folder").string()},
                           env);
    // The skipped link does not count as a failure, whereas a path that does not exist does, as
    // checked further down.
    ASSERT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    // The total counts the two paths given as items and the files inside them: big.bin, a.txt and
    // b.txt, 2500000 + 5 + 4 bytes, shown as 2.5 MB. The link is not among them.
    for (const char* line : {"client: Not sent: Folder/link: a symbolic link\n", "client: Sent file \"big.bin\" (2.5 MB)\n",
                             "client: Sent file \"Folder/sub/b.txt\" (4 bytes)\n",
                             "client: Sent \"2 items\" (3 files, 2.5 MB) to "})
        EXPECT_NE(sent.out.find(line), std::string::npos) << line << "\n" << sent.out;
    // The controller's exit does not prove that the host has finished reporting. Waiting for this
    // summary comes before the checks of the host's output and of the received files.
    ASSERT_TRUE(host.waitForLine("host: Received \"2 items\" (3 files, 2.5 MB) from ")) << host.output();
    for (const char* line : {"host: Received file \"big.bin\" (2.5 MB)", "host: Received file \"Folder/a.txt\" (5 bytes)"})
        EXPECT_NE(host.output().find(line), std::string::npos) << line << "\n" << host.output();
    EXPECT_EQ(fileText(inbox / "big.bin"), big);
    EXPECT_EQ(fileText(inbox / "Folder" / "a.txt"), "alpha");
    EXPECT_EQ(fileText(inbox / "Folder" / "sub" / "b.txt"), "beta");
    // Asks about the link itself instead of its target, so even a link that points nowhere would
    // be found.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(inbox / "Folder" / "link")));

    // Connects on the trust from the first transfer, without a code, so the missing path is the
    // one thing left to fail.
    auto missing = runProcess(BRINDLE_CLI_PATH,
                              {"connect", address, "--config-dir", ctrlDir, "--send", (src / "nothing").string()}, env);
    EXPECT_EQ(missing.exitCode, 1) << missing.out;
    EXPECT_NE(missing.out.find("does not exist"), std::string::npos) << missing.out;
    // The option without any path is a usage error and gives 2, in contrast to the 1 for a path
    // that is not there.
    EXPECT_EQ(runProcess(BRINDLE_CLI_PATH, {"connect", address, "--config-dir", ctrlDir, "--send"}, env).exitCode, 2);
}

}  // namespace
}  // namespace brindle
