#include "core/config/config_codec.h"
#include "core/config/config_file.h"
#include "core/config/config_store.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <regex>
#include <sstream>

#include "core/base/encoding.h"
#include "core/crypto/crypto.h"
#include "core/identity/identity.h"
#include "core/relayauth/device_id.h"
#include "platform/config_files.h"
#include "platform/key_protection.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using namespace brindle::config;

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

class ConfigStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir = configDirectoryUnder(tmp / "appdata");
    std::unique_ptr<KeyProtector> protector = platform::makeKeyProtector(tmp / "keys");
    ManagedRelaySources managed;
    RelayBuildSettings build;
    const ConfigFiles* files = nullptr;  // the platform's, where a test needs real files

    Result<std::unique_ptr<ConfigStore>> open(const KeyProtector* p = nullptr) {
        ConfigOptions o;
        o.directory = dir;
        o.protector = p ? p : protector.get();
        o.hostName = "test-pc";
        o.managedRelay = managed;
        o.build = build;
        o.files = files;
        return ConfigStore::NewConfigStore(std::move(o));
    }
    std::unique_ptr<ConfigStore> created() {
        auto s = open();
        EXPECT_TRUE(s.has_value()) << s.error().message();
        return std::move(*s);
    }
    fs::path file() const { return dir / "config.json"; }
    json fileJson() const { return json::parse(readFile(file())); }
    void editFile(const std::function<void(json&)>& edit) {
        json j = fileJson();
        edit(j);
        writeFile(file(), j.dump(2));
    }
    // Opening must fail with `message` and leave the file exactly as it was.
    void expectOpenFails(const std::string& message) {
        std::string before = readFile(file());
        auto s = open();
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().message(), message);
        EXPECT_EQ(readFile(file()), before);
    }
};

TEST_F(ConfigStoreTest, FirstRunWritesTheExactLayout) {
    auto store = created();
    std::string text = readFile(file());
    AppConfig c = store->Snapshot();
    std::string expected = "{\n"
                           "  \"version\": 1,\n"
                           "  \"deviceName\": \"test-pc\",\n"
                           "  \"deviceId\": \"" + c.DeviceID + "\",\n"
                           "  \"publicKey\": \"" + c.PublicKey + "\",\n"
                           "  \"protectedPrivateKey\": \"" + c.ProtectedPrivateKey + "\",\n"
                           "  \"certificateDer\": \"" + c.CertificateDER + "\",\n"
                           "  \"listenPort\": 56321,\n"
                           "  \"relayUrl\": \"\",\n"
                           "  \"startListeningOnOpen\": true,\n"
                           "  \"startWithWindows\": true,\n"
                           "  \"trustedDevices\": []\n"
                           "}";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(relayauth::ValidDeviceID(c.DeviceID));
    EXPECT_EQ(c.PublicKey.size(), 43u);

#ifndef _WIN32  // POSIX permissions; Windows folders inherit the profile's
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tmp") << "a temporary file was left: " << e.path();

    // The identity is internally consistent and survives a reload.
    LocalIdentity id = store->Identity();
    EXPECT_EQ(base64UrlEncode(id.publicKey), c.PublicKey);
    EXPECT_EQ(relayauth::DeviceID(id.publicKey), c.DeviceID);
    EXPECT_EQ(id.certificate.leaf->ed25519PublicKey(), id.publicKey);
    store.reset();
    auto again = created();
    EXPECT_EQ(again->Snapshot().DeviceID, c.DeviceID);
    EXPECT_EQ(again->Identity().privateKey, id.privateKey);
    EXPECT_EQ(readFile(file()), text);
}

#ifndef _WIN32  // needs the openssl program
TEST_F(ConfigStoreTest, OpensslReadsTheCertificateAsDescribed) {
    auto store = created();
    AppConfig c = store->Snapshot();
    fs::path der = tmp / "cert.der";
    auto bytes = base64Decode(c.CertificateDER).value();
    writeFile(der, toString(bytes));
    auto r = testing::runProcess("/usr/bin/openssl", {"x509", "-inform", "DER", "-in", der.string(), "-noout", "-text"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& t = r.out;
    EXPECT_NE(t.find("Version: 3 (0x2)"), std::string::npos) << t;
    EXPECT_NE(t.find("Signature Algorithm: ED25519"), std::string::npos) << t;
    EXPECT_NE(t.find("Public Key Algorithm: ED25519"), std::string::npos) << t;
    EXPECT_NE(t.find("Subject: O = Corvanel, CN = " + c.DeviceID), std::string::npos) << t;
    EXPECT_NE(t.find("Issuer: O = Corvanel, CN = " + c.DeviceID), std::string::npos) << t;
    EXPECT_NE(t.find("Digital Signature, Key Encipherment"), std::string::npos) << t;
    EXPECT_NE(t.find("TLS Web Server Authentication, TLS Web Client Authentication"), std::string::npos) << t;
    EXPECT_NE(t.find("CA:FALSE"), std::string::npos) << t;
    EXPECT_EQ(t.find("Subject Alternative Name"), std::string::npos) << t;

    // Valid from five minutes ago to five calendar years ahead.
    auto dates = testing::runProcess("/usr/bin/openssl",
                                     {"x509", "-inform", "DER", "-in", der.string(), "-noout", "-dates", "-dateopt", "iso_8601"});
    ASSERT_EQ(dates.exitCode, 0) << dates.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dates.out, m, std::regex(R"(notBefore=(\d{4})-(\d\d-\d\d) (\d\d):(\d\d))"))) << dates.out;
    int notBeforeYear = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_search(dates.out, m, std::regex(R"(notAfter=(\d{4})-(\d\d-\d\d))"))) << dates.out;
    EXPECT_EQ(std::stoi(m[1]), notBeforeYear + 5);
    auto cert = crypto::Certificate::parse(bytes).value();
    EXPECT_TRUE(cert->isEd25519());
}
#endif

TEST_F(ConfigStoreTest, ValidationFailuresGiveTheirMessageAndLeaveTheFile) {
    created();
    std::string pristine = readFile(file());
    auto other = crypto::generateEd25519().value();
    auto foreignCert = crypto::createSelfSignedCertificate({other.privateKey, "x", "Corvanel", Bytes{1},
                                                            std::chrono::system_clock::now(),
                                                            std::chrono::system_clock::now() + std::chrono::hours(1)})
                           .value();
    const std::vector<std::pair<std::function<void(json&)>, std::string>> cases = {
        {[](json& j) { j["version"] = 2; }, "local identity file is incomplete"},
        {[](json& j) { j.erase("certificateDer"); }, "local identity file is incomplete"},
        {[](json& j) { j["publicKey"] = ""; }, "local identity file is incomplete"},
        {[](json& j) { j["protectedPrivateKey"] = "AAAA"; }, "this Windows account cannot unlock the local device identity"},
        {[&](json& j) { j["publicKey"] = base64UrlEncode(other.publicKey); }, "saved identity does not match its public key"},
        {[&](json& j) { j["deviceId"] = relayauth::DeviceID(other.publicKey); }, "saved identity does not match its public key"},
        {[&](json& j) { j["certificateDer"] = base64Encode(foreignCert); }, "saved TLS certificate does not match the device identity"},
    };
    for (const auto& [edit, message] : cases) {
        writeFile(file(), pristine);
        editFile(edit);
        SCOPED_TRACE(message);
        expectOpenFails(message);
    }
    // Decoder errors pass through with their own text.
    writeFile(file(), pristine);
    editFile([](json& j) { j["protectedPrivateKey"] = "not base64!"; });
    std::string before = readFile(file());
    auto s = open();
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().message().find("base64"), std::string::npos) << s.error().message();
    EXPECT_EQ(readFile(file()), before);
}

#ifndef _WIN32  // needs the openssl program
TEST_F(ConfigStoreTest, WrongKeyTypeIsRefused) {
    created();
    auto x = testing::runProcess("/usr/bin/openssl", {"genpkey", "-algorithm", "X25519", "-outform", "DER"});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    auto wrapped = protector->protect(asBytes(x.out)).value();
    editFile([&](json& j) { j["protectedPrivateKey"] = base64Encode(wrapped); });
    expectOpenFails("saved private key has the wrong type");
}
#endif

TEST_F(ConfigStoreTest, BrokenFilesGiveClearErrorsAndAreNeverReplaced) {
    created();
    std::string good = readFile(file());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {good.substr(0, good.size() / 2), "configuration file is not valid JSON"},
        {"", "configuration file is not valid JSON"},
        {"hello", "configuration file is not valid JSON"},
        {"[1,2]", "configuration file must hold a JSON object"},
        {R"({"version": "1"})", "configuration field \"version\" has the wrong type"},
        {R"({"version": 1.5})", "configuration field \"version\" has the wrong type"},
        {R"({"listenPort": true})", "configuration field \"listenPort\" has the wrong type"},
        {R"({"trustedDevices": {}})", "configuration field \"trustedDevices\" has the wrong type"},
        {R"({"trustedDevices": [{"enabled": "yes"}]})", "configuration field \"enabled\" has the wrong type"},
        {R"({"requireSecurePairing": 1})", "configuration field \"requireSecurePairing\" has the wrong type"},
        {R"({"askBeforeTrustedConnects": "no"})", "configuration field \"askBeforeTrustedConnects\" has the wrong type"},
    };
    for (const auto& [text, message] : cases) {
        writeFile(file(), text);
        SCOPED_TRACE(text);
        expectOpenFails(message);
    }
    std::string huge(17 * 1024 * 1024, ' ');
    writeFile(file(), huge);
    expectOpenFails("configuration file is too large");

    fs::remove(file());
    fs::create_directory(file());
    auto s = open();
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().message().find("it is a folder"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(file()));
}

#ifndef _WIN32  // Windows binds the key to the signed-in account, not a folder
TEST_F(ConfigStoreTest, AnotherAccountOrAMissingKeyCannotUnlock) {
    created();
    auto otherAccount = platform::makeKeyProtector(tmp / "other-keys");
    (void)otherAccount->protect(asBytes("make its key"));
    std::string before = readFile(file());
    auto s = open(otherAccount.get());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "this Windows account cannot unlock the local device identity");
    auto noKey = platform::makeKeyProtector(tmp / "no-keys-here");
    s = open(noKey.get());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "this Windows account cannot unlock the local device identity");
    EXPECT_FALSE(fs::exists(tmp / "no-keys-here" / "device-key.bin"));
    EXPECT_EQ(readFile(file()), before);
}
#endif

TEST_F(ConfigStoreTest, ReadingIsCaseInsensitiveAndIgnoresUnknownAndNull) {
    created();
    editFile([](json& j) {
        j["LISTENPORT"] = j["listenPort"];
        j.erase("listenPort");
        j["ListenPort"] = 4000;
        j["somethingNew"] = {1, 2, 3};
        j["pinnedHostId"] = nullptr;
        j["trustedDevices"] = json::array({{{"ID", "QEL-AAAAA-AAAAA-AAAAAA"}, {"ROLE", "host"}, {"Enabled", true},
                                            {"addedAt", "2025-01-31T08:15:00Z"}, {"lastAddress", nullptr}}});
    });
    auto store = created();
    AppConfig c = store->Snapshot();
    EXPECT_EQ(c.ListenPort, 4000);
    EXPECT_EQ(c.PinnedHostID, "");
    ASSERT_EQ(c.TrustedDevices.size(), 1u);
    EXPECT_TRUE(store->FindTrusted("QEL-AAAAA-AAAAA-AAAAAA", DeviceRole::host).has_value());
}

// The name given a PC here and the keys of a newer program live beside the records: read,
// kept through every change (also an upsert from a handshake, which brings neither), and
// written back as they were; a blank name is not written at all.
TEST_F(ConfigStoreTest, DisplayNamesAndKeysOfANewerProgramSurviveEveryChange) {
    created();
    const std::string id = "QEL-AAAAA-AAAAA-AAAAAA";
    editFile([&](json& j) {
        j["futureSetting"] = {{"mode", "fast"}, {"list", {1, 2}}};
        j["trustedDevices"] = json::array({{{"id", id}, {"name", "DESKTOP-1"}, {"role", "host"}, {"enabled", true},
                                            {"addedAt", "2025-01-31T08:15:00Z"}, {"displayName", "Office"},
                                            {"lanAddress", "10.0.0.5:56321"}, {"futureField", nullptr},
                                            {"FutureCount", 7}}});
    });
    auto store = created();
    auto record = store->FindTrusted(id, DeviceRole::host).value();
    EXPECT_EQ(record.DisplayName, "Office");
    EXPECT_EQ(record.LanAddress, "10.0.0.5:56321");
    EXPECT_EQ(store->FindTrustedByAddress("10.0.0.5:56321", DeviceRole::host)->ID, id);

    ASSERT_TRUE(store->SetListenPort(4001));
    TrustedDevice fromHandshake;
    fromHandshake.ID = id;
    fromHandshake.Name = "DESKTOP-2";
    fromHandshake.Role = DeviceRole::host;
    fromHandshake.LastAddress = id;
    ASSERT_TRUE(store->UpsertTrusted(fromHandshake));
    json j = fileJson();
    EXPECT_EQ(j["futureSetting"], (json{{"mode", "fast"}, {"list", {1, 2}}}));
    const json& entry = j["trustedDevices"][0];
    EXPECT_EQ(entry["name"], "DESKTOP-2");
    EXPECT_EQ(entry["displayName"], "Office");
    EXPECT_EQ(entry["lanAddress"], "10.0.0.5:56321");
    EXPECT_TRUE(entry.contains("futureField") && entry["futureField"].is_null());
    EXPECT_EQ(entry["FutureCount"], 7);

    ASSERT_TRUE(store->RenameTrusted(id, DeviceRole::host, "Reception"));
    EXPECT_EQ(store->FindTrusted(id, DeviceRole::host)->DisplayName, "Reception");
    ASSERT_TRUE(store->RenameTrusted(id, DeviceRole::host, ""));
    EXPECT_FALSE(fileJson()["trustedDevices"][0].contains("displayName"));
    auto missing = store->RenameTrusted("QEL-BBBBB-BBBBB-BBBBBB", DeviceRole::host, "X");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::notFound);

    // The codec alone: what it writes reads back the same.
    AppConfig c = store->Snapshot();
    c.TrustedDevices[0].DisplayName = "Büro";
    auto again = decodeConfig(encodeConfig(c));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c);
}

// Who may control this PC and which hosts this PC only watches: a file without the keys means
// full control; each key is written only while it says otherwise, survives a handshake's upsert
// (which brings none of them) and leaves the record's unknown keys alone.
TEST_F(ConfigStoreTest, ViewOnlySettingsReadAsControlUntilSetAndSurviveUpserts) {
    created();
    const std::string id = "QEL-AAAAA-AAAAA-AAAAAA";
    editFile([&](json& j) {
        j["trustedDevices"] = json::array(
            {{{"id", id}, {"name", "LAPTOP"}, {"role", "controller"}, {"enabled", true},
              {"addedAt", "2025-01-31T08:15:00Z"}, {"futureField", 3}},
             {{"id", id}, {"name", "LAPTOP"}, {"role", "host"}, {"enabled", true}, {"addedAt", "2025-01-31T08:15:00Z"}}});
    });
    auto store = created();
    EXPECT_TRUE(store->FindTrusted(id, DeviceRole::controller)->MayControl);
    EXPECT_FALSE(store->FindTrusted(id, DeviceRole::host)->ViewOnly);

    ASSERT_TRUE(store->SetMayControl(id, false));
    ASSERT_TRUE(store->SetHostViewOnly(id, true));
    ASSERT_TRUE(store->SetHostViewOnlyByHost(id, true));
    for (DeviceRole role : {DeviceRole::controller, DeviceRole::host}) {
        TrustedDevice fromHandshake;
        fromHandshake.ID = id;
        fromHandshake.Name = "LAPTOP-2";
        fromHandshake.Role = role;
        ASSERT_TRUE(store->UpsertTrusted(fromHandshake));
    }
    json j = fileJson();
    EXPECT_EQ(j["trustedDevices"][0]["mayControl"], false);
    EXPECT_EQ(j["trustedDevices"][0]["futureField"], 3);
    EXPECT_FALSE(j["trustedDevices"][0].contains("viewOnly"));
    EXPECT_EQ(j["trustedDevices"][1]["viewOnly"], true);
    EXPECT_EQ(j["trustedDevices"][1]["viewOnlyByHost"], true);
    EXPECT_FALSE(j["trustedDevices"][1].contains("mayControl"));
    EXPECT_FALSE(created()->FindTrusted(id, DeviceRole::controller)->MayControl);

    ASSERT_TRUE(store->SetMayControl(id, true));
    ASSERT_TRUE(store->SetHostViewOnly(id, false));
    ASSERT_TRUE(store->SetHostViewOnlyByHost(id, false));
    j = fileJson();
    EXPECT_FALSE(j["trustedDevices"][0].contains("mayControl"));
    EXPECT_FALSE(j["trustedDevices"][1].contains("viewOnly"));
    EXPECT_FALSE(j["trustedDevices"][1].contains("viewOnlyByHost"));
    EXPECT_EQ(store->SetMayControl("QEL-BBBBB-BBBBB-BBBBBB", false).error().code(), ErrorCode::notFound);
}

// Off in files that never named them (every older file, and an older program ignores keys it
// does not know); written only while on, so turning one off again leaves the layout a file
// without it has.
TEST_F(ConfigStoreTest, OptionalSwitchesAreOffUntilSetAndWrittenOnlyWhileOn) {
    struct Switch {
        std::string key;
        bool AppConfig::*field;
        Status (ConfigStore::*set)(bool);
    };
    const Switch switches[] = {
        {"requireSecurePairing", &AppConfig::RequireSecurePairing, &ConfigStore::SetRequireSecurePairing},
        {"askBeforeTrustedConnects", &AppConfig::AskBeforeTrustedConnects, &ConfigStore::SetAskBeforeTrustedConnects},
    };
    for (const Switch& sw : switches) {
        SCOPED_TRACE(sw.key);
        std::filesystem::remove(file());
        auto store = created();
        const std::string untouched = readFile(file());
        EXPECT_FALSE(store->Snapshot().*sw.field);
        EXPECT_FALSE(fileJson().contains(sw.key));
        ASSERT_TRUE(((*store).*sw.set)(true));
        EXPECT_EQ(fileJson()[sw.key], true);
        store.reset();
        store = created();
        EXPECT_TRUE(store->Snapshot().*sw.field);
        ASSERT_TRUE(((*store).*sw.set)(false));
        EXPECT_EQ(readFile(file()), untouched);
        store.reset();

        // Read like every other key: any letter case, null as absent.
        std::string upper = sw.key;
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        for (const auto& [value, on] : {std::pair{json(true), true}, std::pair{json(nullptr), false}}) {
            editFile([&](json& j) { j[upper] = value; });
            EXPECT_EQ(created()->Snapshot().*sw.field, on) << value.dump();
        }
    }
}

// Written only while set, so an older file reads as before (and an older program skips the key);
// the next session with a host clears it.
TEST_F(ConfigStoreTest, AnIntentionalDisconnectIsRememberedUntilTheNextHostSession) {
    auto store = created();
    EXPECT_FALSE(store->Snapshot().PinnedHostDisconnected);
    ASSERT_TRUE(store->SetPinnedHostDisconnected(true));
    EXPECT_EQ(fileJson()["pinnedHostDisconnected"], true);
    store.reset();
    store = created();
    EXPECT_TRUE(store->Snapshot().PinnedHostDisconnected);

    TrustedDevice d;
    d.ID = "QEL-AAAAA-AAAAA-AAAAAA";
    d.Role = DeviceRole::controller;
    d.PublicKey = std::string(43, 'A');
    ASSERT_TRUE(store->UpsertTrusted(d));
    EXPECT_TRUE(store->Snapshot().PinnedHostDisconnected) << "a controller's visit is not a session with a host";
    d.Role = DeviceRole::host;
    ASSERT_TRUE(store->UpsertTrusted(d));
    EXPECT_FALSE(store->Snapshot().PinnedHostDisconnected);
    EXPECT_FALSE(fileJson().contains("pinnedHostDisconnected"));
}

TEST_F(ConfigStoreTest, RepairsPortAndTrustedEntriesInMemoryOnly) {
    created();
    for (long long port : {0LL, 65536LL, -1LL}) {
        editFile([&](json& j) {
            j["listenPort"] = port;
            j["trustedDevices"] = json::array({
                {{"id", "QEL-AAAAA-AAAAA-AAAAAA"}, {"role", "host"}, {"enabled", false}},
                {{"id", "QEL-BBBBB-BBBBB-BBBBBB"}, {"role", "host"}, {"enabled", false}, {"addedAt", "2025-01-31T08:15:00Z"}},
            });
        });
        std::string before = readFile(file());
        auto store = created();
        AppConfig c = store->Snapshot();
        EXPECT_EQ(c.ListenPort, kDefaultListenPort) << port;
        EXPECT_TRUE(c.TrustedDevices[0].Enabled);
        EXPECT_FALSE(c.TrustedDevices[1].Enabled);
        EXPECT_TRUE(store->FindTrusted("QEL-AAAAA-AAAAA-AAAAAA", DeviceRole::host).has_value());
        EXPECT_FALSE(store->FindTrusted("QEL-BBBBB-BBBBB-BBBBBB", DeviceRole::host).has_value());
        EXPECT_EQ(hostDevices(c.TrustedDevices).size(), 1u);
        EXPECT_EQ(readFile(file()), before);  // nothing saved for these repairs alone
        ASSERT_TRUE(store->SetStartListening(false));
        EXPECT_EQ(fileJson()["listenPort"], kDefaultListenPort);
    }
}

TEST_F(ConfigStoreTest, UpsertAndRevokeTrusted) {
    auto store = created();
    TrustedDevice d;
    d.ID = "QEL-AAAAA-AAAAA-AAAAAA";
    d.Name = "Desk";
    d.Role = DeviceRole::host;
    d.PublicKey = std::string(43, 'A');
    d.CertFingerprint = "AA:BB";
    d.LastAddress = "10.0.0.5:56321";
    ASSERT_TRUE(store->UpsertTrusted(d));
    auto first = store->FindTrusted(d.ID, DeviceRole::host).value();
    EXPECT_TRUE(first.Enabled);
    EXPECT_EQ(first.AddedAt, first.LastSeen);
    EXPECT_TRUE(std::regex_match(first.AddedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << first.AddedAt;
    EXPECT_EQ(store->PinnedHost(), d.ID);

    // Pretend the first trust happened long ago, then upsert again.
    auto old = first;
    old.AddedAt = "2020-01-01T00:00:00Z";
    ASSERT_TRUE(store->UpsertTrusted(old));
    d.Name = "Desk 2";
    d.LastAddress = "";
    ASSERT_TRUE(store->UpsertTrusted(d));
    auto second = store->FindTrusted(d.ID, DeviceRole::host).value();
    EXPECT_EQ(second.AddedAt, "2020-01-01T00:00:00Z");
    EXPECT_EQ(second.Name, "Desk 2");
    EXPECT_EQ(second.LastAddress, "");  // the caller's empty value replaces the stored one
    EXPECT_FALSE(store->FindTrustedByAddress("10.0.0.5:56321", DeviceRole::host).has_value());

    d.Role = DeviceRole::controller;
    d.LastAddress = "10.0.0.9";
    ASSERT_TRUE(store->UpsertTrusted(d));
    EXPECT_EQ(store->Snapshot().TrustedDevices.size(), 2u);
    EXPECT_EQ(store->FindTrustedByAddress("10.0.0.9", DeviceRole::controller)->ID, d.ID);
    EXPECT_FALSE(store->FindTrustedByAddress("10.0.0.9", DeviceRole::host).has_value());
    EXPECT_EQ(store->PinnedHost(), d.ID);

    // The file carries both entries with empty optional keys left out.
    json j = fileJson();
    ASSERT_EQ(j["trustedDevices"].size(), 2u);
    EXPECT_FALSE(j["trustedDevices"][0].contains("lastAddress"));
    EXPECT_EQ(j["pinnedHostId"], d.ID);

    ASSERT_TRUE(store->RevokeTrusted(d.ID, DeviceRole::host));
    EXPECT_FALSE(store->FindTrusted(d.ID, DeviceRole::host).has_value());
    EXPECT_TRUE(store->FindTrusted(d.ID, DeviceRole::controller).has_value());
    EXPECT_EQ(fileJson()["pinnedHostId"], d.ID);
}

TEST_F(ConfigStoreTest, FailedSaveKeepsTheOldFileAndTheNewValueInMemory) {
    auto store = created();
    std::string before = readFile(file());
    // The folder turns into a file: nothing can be written in it.
    fs::rename(dir, tmp / "moved");
    writeFile(dir, "not a folder");
    auto st = store->SetListenPort(4242);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message().find(dir.string()), std::string::npos) << st.error().message();
    EXPECT_EQ(store->Snapshot().ListenPort, 4242);
    fs::remove(dir);
    fs::rename(tmp / "moved", dir);
    EXPECT_EQ(readFile(file()), before);
    ASSERT_TRUE(store->SetStartWithWindows(false));
    EXPECT_EQ(fileJson()["listenPort"], 4242);
    EXPECT_EQ(fileJson()["startWithWindows"], false);
}

#ifdef __linux__
// Root writes through permission bits, so a full or read-only folder takes a real filesystem:
// a small tmpfs, mounted in a mount namespace of this process's own so that nothing reaches
// the machine. Made once: every test of the process then runs in it.
struct MountNamespace {
    int error = 0;  // errno of the step that failed
    std::string step;
};
const MountNamespace& ownMountNamespace() {
    static const MountNamespace ns = [] {
        if (::unshare(CLONE_NEWNS) != 0) return MountNamespace{errno, "unshare(CLONE_NEWNS)"};
        // Without this, a mount here would still show in the namespace it was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return MountNamespace{errno, "making the mounts private"};
        return MountNamespace{};
    }();
    return ns;
}

class SmallTmpfs {
public:
    explicit SmallTmpfs(fs::path at) : at_(std::move(at)) {
        if (::mount("brindle-test", at_.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) error_ = errno;
    }
    ~SmallTmpfs() {
        if (error_ == 0) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    int error() const { return error_; }
    // 0 or errno.
    int setReadOnly(bool on) const {
        const unsigned long flags = MS_REMOUNT | MS_BIND | (on ? MS_RDONLY : 0);
        return ::mount(nullptr, at_.c_str(), nullptr, flags, nullptr) == 0 ? 0 : errno;
    }

private:
    fs::path at_;
    int error_ = 0;
};

// Writes `p` until the filesystem has no room left: 0 then, or the errno met before.
int fillUp(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string block(4096, 'x');
    int e = 0;
    while (e == 0)
        if (::write(fd, block.data(), block.size()) < 0 && errno != EINTR) e = errno;
    ::close(fd);
    return e == ENOSPC ? 0 : e;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// With the platform's file handling, as both programs save: a save the filesystem refuses says
// where and why, leaves the last good file whole and no temporary file behind, and the changes
// land with the first save once there is room or the folder is writable again.
TEST_F(ConfigStoreTest, SaveOnAFullOrReadOnlyFilesystemLosesNothing) {
    const auto& ns = ownMountNamespace();
    // EACCES: a security module (AppArmor in containers) refusing it.
    if (ns.error == EPERM || ns.error == EACCES) GTEST_SKIP() << ns.step << " is not permitted here";
    // EINVAL: "/" is no mount point (a chroot), so nothing mounted here could be kept from the machine.
    if (ns.error == EINVAL) GTEST_SKIP() << ns.step << ": the root is not a mount point here";
    ASSERT_EQ(ns.error, 0) << ns.step << ": " << std::strerror(ns.error);
    auto platformFiles = platform::makeConfigFiles();
    files = platformFiles.get();
    fs::create_directories(dir);
    const fs::path filler = dir / "filler";

    struct Case {
        std::string name;
        int reason;  // errno whose text the message carries
        std::function<int(const SmallTmpfs&)> spoil, mend;  // 0 or errno
    };
    const std::vector<Case> cases = {
        {"full", ENOSPC, [&](const SmallTmpfs&) { return fillUp(filler); },
         [&](const SmallTmpfs&) {
             std::error_code ec;
             fs::remove(filler, ec);
             return ec.value();
         }},
        {"read-only", EROFS, [](const SmallTmpfs& t) { return t.setReadOnly(true); },
         [](const SmallTmpfs& t) { return t.setReadOnly(false); }},
    };
    const std::vector<std::string> kept = {"config.json", "config.lock"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallTmpfs tmpfs(dir);
        if (tmpfs.error() == EPERM || tmpfs.error() == EACCES) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        ASSERT_EQ(tmpfs.error(), 0) << std::strerror(tmpfs.error());
        auto store = open();
        ASSERT_TRUE(store) << store.error().message();
        std::string before = readFile(file());

        ASSERT_EQ(c.spoil(tmpfs), 0);
        for (auto st : {(*store)->SetListenPort(4242), (*store)->SetStartListening(false)}) {
            ASSERT_FALSE(st.has_value());
            const std::string& message = st.error().message();
            EXPECT_NE(message.find(dir.string()), std::string::npos) << message;
            EXPECT_NE(message.find(std::strerror(c.reason)), std::string::npos) << message;
        }
        EXPECT_EQ((*store)->Snapshot().ListenPort, 4242);
        EXPECT_FALSE((*store)->Snapshot().StartListeningOnOpen);
        ASSERT_EQ(c.mend(tmpfs), 0);
        EXPECT_EQ(readFile(file()), before);
        EXPECT_EQ(namesIn(dir), kept) << "no temporary file is left";

        ASSERT_TRUE((*store)->SetStartWithWindows(false));
        json saved = fileJson();
        EXPECT_EQ(saved["listenPort"], 4242);
        EXPECT_EQ(saved["startListeningOnOpen"], false);
        EXPECT_EQ(saved["startWithWindows"], false);
        EXPECT_EQ(saved["deviceId"], (*store)->Snapshot().DeviceID);
        EXPECT_EQ(namesIn(dir), kept);
    }
}
#endif

// A PC one program removes is gone for the other once it refreshes; a refresh over a file that
// cannot be read keeps what the store holds.
TEST_F(ConfigStoreTest, RefreshTakesInWhatAnotherStoreRemoved) {
    auto platformFiles = platform::makeConfigFiles();
    files = platformFiles.get();
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    TrustedDevice d;
    d.ID = "QEL-AAAAA-AAAAA-AAAAAA";
    d.Name = "laptop";
    d.Role = DeviceRole::controller;
    d.PublicKey = std::string(43, 'A');
    ASSERT_TRUE((*a)->UpsertTrusted(d));
    (*b)->Refresh();
    ASSERT_TRUE((*b)->FindTrusted(d.ID, DeviceRole::controller));
    ASSERT_TRUE((*a)->RevokeTrusted(d.ID, DeviceRole::controller));
    EXPECT_TRUE((*b)->FindTrusted(d.ID, DeviceRole::controller)) << "memory until it refreshes";
    (*b)->Refresh();
    EXPECT_FALSE((*b)->FindTrusted(d.ID, DeviceRole::controller));

    ASSERT_TRUE((*b)->UpsertTrusted(d));
    { std::ofstream(file(), std::ios::trunc) << "{\"version\": 1"; }
    (*b)->Refresh();
    EXPECT_TRUE((*b)->FindTrusted(d.ID, DeviceRole::controller));
}

// Two programs on one folder, as the desktop program and brindle-cli are (two stores here, each
// with the platform's file handling, whose locks exclude each other as between processes):
// every change of each survives, and a reader never sees a partial file.
TEST_F(ConfigStoreTest, TwoStoresOnOneFolderKeepEachOthersChanges) {
    auto files = platform::makeConfigFiles();
    auto openShared = [&] {
        ConfigOptions o;
        o.directory = dir;
        o.protector = protector.get();
        o.hostName = "test-pc";
        o.files = files.get();
        return ConfigStore::NewConfigStore(std::move(o));
    };
    auto a = openShared();
    auto b = openShared();
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)->Snapshot().DeviceID, (*b)->Snapshot().DeviceID);
    auto device = [](char who, int i) {
        TrustedDevice d;
        d.ID = std::string("QEL-") + who + "AAAA-AAAAA-" + std::to_string(100000 + i);
        d.Name = std::string(1, who) + std::to_string(i);
        d.Role = DeviceRole::controller;
        d.PublicKey = std::string(43, 'A');
        return d;
    };
    std::atomic<bool> writing{true};
    int reads = 0, partial = 0;
    // Reads the file over and over while both write; any torn read is counted. Windows cannot
    // replace a file that a reader holds open, so there the reader takes the lock, as the
    // program's own reads do.
    std::thread reader([&] {
        while (writing) {
#ifdef _WIN32
            auto held = files->lock(dir / "config.lock");
#endif
            std::ifstream in(file(), std::ios::binary);
            if (!in.is_open()) continue;
            ++reads;
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            partial += !decodeConfig(text).has_value();
        }
    });
    constexpr int kEach = 40;
    std::thread byA([&] {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE((*a)->UpsertTrusted(device('A', i)));
    });
    std::thread byB([&] {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE((*b)->UpsertTrusted(device('B', i)));
    });
    byA.join();
    byB.join();
    writing = false;
    reader.join();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";

    auto later = openShared();
    ASSERT_TRUE(later);
    EXPECT_EQ((*later)->Snapshot().TrustedDevices.size(), 2u * kEach);
    // Each store also sees the other's devices once it changes something.
    ASSERT_TRUE((*a)->SetListenPort(4000));
    EXPECT_EQ((*a)->Snapshot().TrustedDevices.size(), 2u * kEach);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"})) << "no temporary file is left";
}

TEST_F(ConfigStoreTest, ManagedRelayFillsSnapshotButNotTheFile) {
    managed.environment = [] { return std::optional<std::string>("relay.example.org"); };
    auto store = created();
    EXPECT_EQ(store->Snapshot().RelayURL, "wss://relay.example.org/relay");
    EXPECT_EQ(fileJson()["relayUrl"], "");
    ASSERT_TRUE(store->SetRelayURL("ws://mine.example.org:8080/"));
    EXPECT_EQ(store->Snapshot().RelayURL, "ws://mine.example.org:8080/relay");
    EXPECT_EQ(fileJson()["relayUrl"], "ws://mine.example.org:8080/relay");
    auto bad = store->SetRelayURL("http://x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "the Internet relay must begin with wss:// or ws://");
    EXPECT_EQ(fileJson()["relayUrl"], "ws://mine.example.org:8080/relay");
}

TEST_F(ConfigStoreTest, BuiltInRelayFillsAnEmptyOrRetiredAddressOnLoad) {
    created();
    build.defaultRelayURL = "wss://relay.corvanel.test/relay#" + std::string(48, 'k');
    build.retiredRelayHost = "old.corvanel.test";
    editFile([](json& j) { j["relayUrl"] = "OLD.corvanel.test:443"; });
    managed.environment = [] { return std::optional<std::string>("managed.example.org"); };
    auto store = created();
    EXPECT_EQ(fileJson()["relayUrl"], build.defaultRelayURL);  // saved at once
    EXPECT_EQ(store->Snapshot().RelayURL, build.defaultRelayURL);

    // A value the rules only normalise is saved in its normal form too.
    editFile([](json& j) { j["relayUrl"] = "mine.example.org"; });
    created();
    EXPECT_EQ(fileJson()["relayUrl"], "wss://mine.example.org/relay");
}

}  // namespace
}  // namespace brindle

namespace brindle::config {
namespace {

// The bound on one received transfer: a key written only while set, read in any letter case.
TEST(ConfigCodec, FileMaxBytesIsReadAndWrittenOnlyWhileSet) {
    auto set = decodeConfig(R"({"FileMaxBytes": 1000})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->FileMaxBytes, 1000);
    EXPECT_NE(encodeConfig(*set).find("\"fileMaxBytes\": 1000"), std::string::npos);
    auto unset = decodeConfig("{}");
    ASSERT_TRUE(unset);
    EXPECT_EQ(unset->FileMaxBytes, 0);
    EXPECT_EQ(encodeConfig(*unset).find("fileMaxBytes"), std::string::npos);
    EXPECT_FALSE(decodeConfig(R"({"fileMaxBytes": "big"})"));
}

}  // namespace
}  // namespace brindle::config
