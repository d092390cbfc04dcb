#include "core/config/relay_address.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace brindle {
namespace {

using namespace brindle::config;

namespace fs = std::filesystem;

// Tests pass settings explicitly so they do not depend on how this build was configured.
const RelayBuildSettings kNoBuildSettings{};
const RelayBuildSettings kWithRetiredHost{"", "old-relay.example.net"};

const std::string kRetiredMessage =
    "the previous default public relay is not available; enter your self-hosted relay address";
const std::string kEmptyMessage = "enter an Internet relay address";
const std::string kInvalidMessage = "the Internet relay address is invalid";
const std::string kSchemeMessage = "the Internet relay must begin with wss:// or ws://";
const std::string kOptionsMessage = "the Internet relay address is incomplete or contains unsupported options";
const std::string kCharactersMessage = "the Internet relay address contains invalid characters";
const std::string kTokenLengthMessage = "the private relay token after # must contain 32 to 128 characters";
const std::string kTokenCharactersMessage = "the private relay token contains invalid characters";

// Every allowed character class, 32 characters long.
const std::string kToken32 = "AZaz09-_AZaz09-_AZaz09-_AZaz09-_";
const std::string kToken128 = std::string(128, 'x');

struct AcceptedCase {
    std::string input;
    std::string expected;
};

TEST(NormalizeRelayURL, AcceptsAndNormalizes) {
    const std::vector<AcceptedCase> cases = {
        {"relay.example.com", "wss://relay.example.com/relay"},
        {" \t relay.example.com \r\n", "wss://relay.example.com/relay"},
        {"relay.example.com:8443", "wss://relay.example.com:8443/relay"},
        {"wss://relay.example.com:8443", "wss://relay.example.com:8443/relay"},
        {"ws://relay.example.com/", "ws://relay.example.com/relay"},
        {"wss://relay.example.com/custom/path", "wss://relay.example.com/custom/path"},
        {"relay.example.com/custom", "wss://relay.example.com/custom"},
        // Scheme is lowered, the host is kept exactly as written.
        {"WSS://Relay.Example.com/x", "wss://Relay.Example.com/x"},
        {"Ws://relay.example.com", "ws://relay.example.com/relay"},
        {"wss://[::1]:9000", "wss://[::1]:9000/relay"},
        {"wss://10.0.0.5:80/r", "wss://10.0.0.5:80/r"},
        {"wss://relay.example.com/a%2Fb", "wss://relay.example.com/a%2Fb"},
        {"wss://relay.example.com/relay#", "wss://relay.example.com/relay"},
        {"relay.example.com#", "wss://relay.example.com/relay"},
        {"relay.example.com#" + kToken32, "wss://relay.example.com/relay#" + kToken32},
        {"wss://relay.example.com/r#" + kToken128, "wss://relay.example.com/r#" + kToken128},
        // The token is stored unescaped.
        {"wss://relay.example.com/#%41" + std::string(31, 'b'),
         "wss://relay.example.com/relay#A" + std::string(31, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = normalizeRelayURL(c.input, kNoBuildSettings);
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(*result, c.expected);
        // The normal form is a fixed point.
        auto again = normalizeRelayURL(*result, kNoBuildSettings);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(*again, c.expected);
    }
}

struct RejectedCase {
    std::string input;
    std::string message;
};

TEST(NormalizeRelayURL, RejectsWithMessage) {
    const std::vector<RejectedCase> cases = {
        {"", kEmptyMessage},
        {" \t\r\n", kEmptyMessage},

        {"://relay.example.com", kInvalidMessage},
        {"wss://relay.example.com/a b", kInvalidMessage},
        {"wss://[::1/relay", kInvalidMessage},
        {"relay.example.com:port", kInvalidMessage},
        {"wss://relay.example.com:80x/relay", kInvalidMessage},

        {"http://relay.example.com", kSchemeMessage},
        {"https://relay.example.com/relay", kSchemeMessage},
        {"HTTPS://relay.example.com", kSchemeMessage},
        {"ftp://relay.example.com", kSchemeMessage},

        {"wss://relay.example.com/relay?x=1", kOptionsMessage},
        {"wss://relay.example.com/?", kOptionsMessage},
        {"wss://user@relay.example.com/relay", kOptionsMessage},
        {"wss://user:secret@relay.example.com", kOptionsMessage},
        {"wss://@relay.example.com", kOptionsMessage},
        {"wss:///relay", kOptionsMessage},
        {"wss://:443/relay", kOptionsMessage},

        // Escaped white space survives parsing but must not reach the request line.
        {"wss://relay.example.com/a%20b", kCharactersMessage},
        {"wss://relay.example.com/a%0D%0AHost:%20x", kCharactersMessage},
        {"wss://relay.example.com/a%09", kCharactersMessage},
        {"wss://relay%20example.com/relay", kCharactersMessage},

        {"relay.example.com#" + std::string(31, 'a'), kTokenLengthMessage},
        {"relay.example.com#" + std::string(129, 'a'), kTokenLengthMessage},
        {"relay.example.com#short.token", kTokenLengthMessage},
        {"relay.example.com#" + std::string(31, 'a') + ".", kTokenCharactersMessage},
        {"relay.example.com#" + std::string(31, 'a') + "+", kTokenCharactersMessage},
        {"relay.example.com#" + std::string(31, 'a') + "%20", kTokenCharactersMessage},

        // When several things are wrong, the earlier check decides the message.
        {"http://user@relay.example.com/?x", kSchemeMessage},
        {"wss://user@relay.example.com/a%20b", kOptionsMessage},
        {"wss://relay.example.com/a%20b#short", kCharactersMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = normalizeRelayURL(c.input, kNoBuildSettings);
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST(NormalizeOptionalRelayURL, EmptyIsAllowedOtherwiseSameRules) {
    for (const char* empty : {"", "  ", "\r\n"}) {
        auto result = normalizeOptionalRelayURL(empty, kNoBuildSettings);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "");
    }
    auto valid = normalizeOptionalRelayURL(" relay.example.com ", kNoBuildSettings);
    ASSERT_TRUE(valid.has_value());
    EXPECT_EQ(*valid, "wss://relay.example.com/relay");

    auto invalid = normalizeOptionalRelayURL("http://relay.example.com", kNoBuildSettings);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message(), kSchemeMessage);
}

TEST(RetiredRelayHost, RecognisedInAnySpelling) {
    const std::vector<std::string> retired = {
        "old-relay.example.net",
        "OLD-Relay.Example.NET",
        "  old-relay.example.net  ",
        "old-relay.example.net:443",
        "wss://old-relay.example.net/relay",
        "ws://old-relay.example.net:8080/other",
        "wss://old-relay.example.net#" + kToken32,
        // Retirement is reported before any other complaint.
        "http://old-relay.example.net",
        "wss://user@old-relay.example.net/?q",
    };
    for (const auto& input : retired) {
        SCOPED_TRACE(input);
        EXPECT_TRUE(isLegacyBrokenRelayURL(input, kWithRetiredHost));
        for (const auto& result : {normalizeRelayURL(input, kWithRetiredHost),
                                   normalizeOptionalRelayURL(input, kWithRetiredHost),
                                   relayConnectionURL(input, kWithRetiredHost)}) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), kRetiredMessage);
        }
        // Without a retired host configured the same address is an ordinary one.
        EXPECT_FALSE(isLegacyBrokenRelayURL(input, kNoBuildSettings));
    }
}

TEST(RetiredRelayHost, OtherHostsAreNotRetired) {
    const std::vector<std::string> others = {
        "",
        "   ",
        "new-relay.example.net",
        "old-relay.example.net.attacker.example",
        "relay.old-relay.example.net",
        "wss://relay.example.com/old-relay.example.net",
        "wss://relay.example.com#old-relay.example.net",
        "old-relay.example.net/a b",  // unparseable
        "old-relay.example.net:443x",
    };
    for (const auto& input : others) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(isLegacyBrokenRelayURL(input, kWithRetiredHost));
    }
}

struct SplitCase {
    std::string address;
    std::string connection;
    std::string token;
};

TEST(RelayAddressSplit, ConnectionURLDropsTokenAndAccessTokenReturnsIt) {
    const std::vector<SplitCase> cases = {
        {"relay.example.com#" + kToken32, "wss://relay.example.com/relay", kToken32},
        {" wss://relay.example.com:9/p#" + kToken128 + " ", "wss://relay.example.com:9/p", kToken128},
        {"ws://relay.example.com/p", "ws://relay.example.com/p", ""},
        {"wss://relay.example.com/p#", "wss://relay.example.com/p", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto connection = relayConnectionURL(c.address, kNoBuildSettings);
        ASSERT_TRUE(connection.has_value()) << connection.error().message();
        EXPECT_EQ(*connection, c.connection);
        EXPECT_EQ(connection->find('#'), std::string::npos);
        EXPECT_EQ(relayAccessToken(c.address), c.token);
    }

    auto rejected = relayConnectionURL("https://relay.example.com#" + kToken32, kNoBuildSettings);
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().message(), kSchemeMessage);
}

TEST(RelayAddressSplit, AccessTokenIsNotValidated) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wss://relay.example.com#short", "short"},
        {"relay.example.com#abc", "abc"},
        {"wss://relay.example.com#%41b", "Ab"},
        {"http://relay.example.com/#x.y", "x.y"},
        {"wss://relay.example.com/a b#token", ""},  // unparseable
        {"wss://relay.example.com:80x#token", ""},
        {"", ""},
    };
    for (const auto& [address, token] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(relayAccessToken(address), token);
    }
}

struct BakedCase {
    RelayBuildSettings build;
    std::optional<std::string> expected;
};

TEST(BakedRelayURL, OnlyAValidBuildAddressCounts) {
    const std::vector<BakedCase> cases = {
        {{"", ""}, std::nullopt},
        {{"   ", ""}, std::nullopt},
        {{"  relay.example.com  ", ""}, "wss://relay.example.com/relay"},
        {{"wss://relay.example.com/r#" + kToken32, ""}, "wss://relay.example.com/r#" + kToken32},
        {{"http://relay.example.com", ""}, std::nullopt},
        {{"old-relay.example.net", "old-relay.example.net"}, std::nullopt},
        {{"relay.example.com", "old-relay.example.net"}, "wss://relay.example.com/relay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build.defaultRelayURL);
        EXPECT_EQ(bakedRelayURL(c.build), c.expected);
    }
}

TEST(ParseManagedRelayFile, FirstAddressLineWins) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\n\n\r\n", ""},
        {"# only\n  # comments\r\n", ""},
        {"relay.example.com", "relay.example.com"},
        {"relay.example.com\r\n", "relay.example.com"},
        {"\r\n# managed by IT\r\n\t\r\n  wss://a.example/relay  \r\nsecond\r\n", "wss://a.example/relay"},
        {"  # indented comment\nrelay.example.com", "relay.example.com"},
        {"first\nsecond", "first"},
        {"not a url\nrelay.example.com", "not a url"},
        {"# last line without newline\nrelay.example.com", "relay.example.com"},
    };
    for (const auto& [contents, expected] : cases) {
        SCOPED_TRACE(contents);
        EXPECT_EQ(parseManagedRelayFile(contents), expected);
    }
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("brindle-relay-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        ASSERT_TRUE(fs::create_directories(dir_));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path write(const fs::path& relative, const std::string& contents) {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << contents;
        EXPECT_TRUE(out.good());
        return path;
    }

    fs::path dir_;
};

using ReadManagedRelayFile = TempDirTest;

struct FileCase {
    std::string name;
    std::string contents;
    std::optional<std::string> expected;
};

TEST_F(ReadManagedRelayFile, AcceptsOnlyAValidFirstAddress) {
    const std::vector<FileCase> cases = {
        {"plain", "relay.example.com\n", "wss://relay.example.com/relay"},
        {"crlf-with-comments", "# company relay\r\n\r\n wss://relay.example.com:8443/r#" + kToken32 + " \r\n",
         "wss://relay.example.com:8443/r#" + kToken32},
        {"empty", "", std::nullopt},
        {"comments-only", "# nothing here\n\n", std::nullopt},
        {"invalid-first-line", "http://relay.example.com\nrelay.example.com\n", std::nullopt},
        {"retired-host", "old-relay.example.net\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = write(c.name, c.contents);
        EXPECT_EQ(readManagedRelayFile(path, kWithRetiredHost), c.expected);
    }
}

TEST_F(ReadManagedRelayFile, MissingOrNotAFileIsNotFound) {
    EXPECT_EQ(readManagedRelayFile(dir_ / "absent", kNoBuildSettings), std::nullopt);
    EXPECT_EQ(readManagedRelayFile(dir_, kNoBuildSettings), std::nullopt);
}

TEST_F(ReadManagedRelayFile, RefusesFilesOver64KiB) {
    const std::string line = "relay.example.com\n";
    const std::size_t limit = 64 * 1024;
    const std::vector<std::pair<std::size_t, bool>> cases = {
        {limit - 1, true},
        {limit, true},
        {limit + 1, false},
        {4 * limit, false},
    };
    for (const auto& [size, accepted] : cases) {
        SCOPED_TRACE(size);
        std::string contents = line;
        contents.append(size - line.size(), '\n');
        const fs::path path = write("sized-" + std::to_string(size), contents);
        ASSERT_EQ(fs::file_size(path), size);
        const auto result = readManagedRelayFile(path, kNoBuildSettings);
        EXPECT_EQ(result.has_value(), accepted);
        if (accepted) {
            EXPECT_EQ(*result, "wss://relay.example.com/relay");
        }
    }
}

using DiscoverManagedRelay = TempDirTest;

struct DiscoverCase {
    std::string name;
    std::optional<std::string> environment;     // nullopt: variable not set
    std::optional<std::string> machineFile;     // nullopt: file absent
    std::optional<std::string> executableFile;  // nullopt: no relay.url beside the program
    std::optional<std::string> expected;
};

TEST_F(DiscoverManagedRelay, FirstValidSourceWins) {
    const std::string envURL = "wss://env.example.com/relay";
    const std::string machineURL = "wss://machine.example.com/relay";
    const std::string exeURL = "wss://exe.example.com/relay";
    const std::vector<DiscoverCase> cases = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"environment-first", envURL, machineURL, exeURL, envURL},
        {"environment-normalised", "  env.example.com  ", machineURL, exeURL, envURL},
        {"environment-blank", "  ", machineURL, exeURL, machineURL},
        {"environment-invalid", "http://env.example.com", machineURL, exeURL, machineURL},
        {"environment-retired", "old-relay.example.net", machineURL, exeURL, machineURL},
        {"machine-file", std::nullopt, "# managed\r\nmachine.example.com\r\n", exeURL, machineURL},
        {"machine-invalid-first-line", std::nullopt, "https://machine.example.com\n" + machineURL, exeURL,
         exeURL},
        {"machine-comments-only", std::nullopt, "# none\n", exeURL, exeURL},
        {"executable-dir", std::nullopt, std::nullopt, "exe.example.com", exeURL},
        {"all-invalid", "ftp://x", "wss://u@machine.example.com", "wss://exe.example.com/?q", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path machinePath = dir_ / c.name / "machine" / "relay.url";
        const fs::path exeDir = dir_ / c.name / "bin";
        fs::create_directories(exeDir);
        if (c.machineFile) write(machinePath.lexically_relative(dir_), *c.machineFile);
        if (c.executableFile) write((exeDir / "relay.url").lexically_relative(dir_), *c.executableFile);

        ManagedRelaySources sources;
        sources.environment = [&] { return c.environment; };
        sources.machineFile = [&] { return std::optional<fs::path>(machinePath); };
        sources.executableDir = [&] { return std::optional<fs::path>(exeDir); };
        EXPECT_EQ(discoverManagedRelay(sources, kWithRetiredHost), c.expected);
    }
}

TEST_F(DiscoverManagedRelay, MissingLookupsAreSkipped) {
    const fs::path exeDir = dir_ / "bin";
    write("bin/relay.url", "exe.example.com\n");

    ManagedRelaySources none;
    EXPECT_EQ(discoverManagedRelay(none, kNoBuildSettings), std::nullopt);

    ManagedRelaySources onlyExe;
    onlyExe.executableDir = [&] { return std::optional<fs::path>(exeDir); };
    EXPECT_EQ(discoverManagedRelay(onlyExe, kNoBuildSettings), "wss://exe.example.com/relay");

    ManagedRelaySources unknownLocations;
    unknownLocations.environment = [] { return std::optional<std::string>(); };
    unknownLocations.machineFile = [] { return std::optional<fs::path>(); };
    unknownLocations.executableDir = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(discoverManagedRelay(unknownLocations, kNoBuildSettings), std::nullopt);
}

TEST_F(DiscoverManagedRelay, LooksAgainOnEveryCall) {
    const fs::path machinePath = write("relay.url", "first.example.com\n");
    std::optional<std::string> environment;
    ManagedRelaySources sources;
    sources.environment = [&] { return environment; };
    sources.machineFile = [&] { return std::optional<fs::path>(machinePath); };

    EXPECT_EQ(discoverManagedRelay(sources, kNoBuildSettings), "wss://first.example.com/relay");
    write("relay.url", "second.example.com\n");
    EXPECT_EQ(discoverManagedRelay(sources, kNoBuildSettings), "wss://second.example.com/relay");
    environment = "env.example.com";
    EXPECT_EQ(discoverManagedRelay(sources, kNoBuildSettings), "wss://env.example.com/relay");
    fs::remove(machinePath);
    environment.reset();
    EXPECT_EQ(discoverManagedRelay(sources, kNoBuildSettings), std::nullopt);
}

}  // namespace
}  // namespace brindle
