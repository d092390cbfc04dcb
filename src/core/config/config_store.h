#pragma once
// The configuration file: this PC's name, its protected Ed25519 identity and certificate,
// the listening port, the relay address, the start-up options and the trusted devices.
// One store per process; readers get copies. Every change rewrites the file atomically
// while the write lock is held.
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/config/key_protector.h"
#include "core/config/relay_address.h"
#include "core/crypto/crypto.h"

namespace brindle {

inline constexpr int kDefaultListenPort = 56321;

struct TrustedDevice {
    std::string ID;
    std::string Name;
    std::string Role;  // "host" or "controller"
    std::string PublicKey;
    std::string CertFingerprint;
    std::string LastAddress;
    std::string AddedAt;
    std::string LastSeen;
    bool Enabled = false;
    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

struct AppConfig {
    long long Version = 0;
    std::string DeviceName;
    std::string DeviceID;
    std::string PublicKey;
    std::string ProtectedPrivateKey;
    std::string CertificateDER;
    long long ListenPort = 0;
    std::string RelayURL;
    bool StartListeningOnOpen = false;
    bool StartWithWindows = false;
    std::string PinnedHostID;
    std::vector<TrustedDevice> TrustedDevices;
};

// The file text: two-space indentation, keys in their fixed order, empty optional keys
// left out, no newline after the closing brace.
std::string encodeConfig(const AppConfig& cfg);
// Keys match without regard to letter case; unknown keys are ignored; null reads as absent.
Result<AppConfig> decodeConfig(std::string_view text);

struct TLSCertificate {
    std::vector<Bytes> chain;  // exactly one DER certificate
    Bytes privateKey;          // 64 bytes
    std::shared_ptr<const crypto::Certificate> leaf;
};

struct Identity {
    Bytes publicKey;   // 32 bytes
    Bytes privateKey;  // a private 64-byte copy
    TLSCertificate certificate;
};

// What the store needs from its surroundings.
struct ConfigOptions {
    std::filesystem::path directory;       // holds config.json; created when missing
    const KeyProtector* protector = nullptr;  // must outlive the store
    std::string hostName;                  // empty gives "Windows Computer"
    ManagedRelaySources managedRelay;
    RelayBuildSettings build = buildRelaySettings();
};

// The folder under the application-data folder: "<appData>/Corvanel/Brindle Test".
std::filesystem::path configDirectoryUnder(const std::filesystem::path& appData);

class ConfigStore {
public:
    static Result<std::unique_ptr<ConfigStore>> open(ConfigOptions options);

    const std::filesystem::path& path() const { return path_; }

    AppConfig Snapshot() const;
    std::string PinnedHost() const;
    Identity identity() const;

    Status SetListenPort(int port);
    Status SetRelayURL(std::string_view text);
    Status SetStartListening(bool on);
    Status SetStartWithWindows(bool on);

    std::optional<TrustedDevice> FindTrusted(std::string_view id, std::string_view role) const;
    std::optional<TrustedDevice> FindTrustedByAddress(std::string_view address, std::string_view role) const;
    Status UpsertTrusted(TrustedDevice device);
    Status RevokeTrusted(std::string_view id, std::string_view role);

private:
    explicit ConfigStore(ConfigOptions options) : options_(std::move(options)) {}
    Status create();
    Status loadOrCreate(std::string_view text);
    Status saveLocked();
    template <class F>
    Status change(F&& f);

    ConfigOptions options_;
    std::filesystem::path path_;
    mutable std::shared_mutex mu_;
    AppConfig cfg_;
    Bytes priv_;
    TLSCertificate cert_;
};

std::vector<TrustedDevice> hostDevices(const std::vector<TrustedDevice>& devices);

// UTC, whole seconds, "2025-01-31T08:15:00Z".
std::string formatTimeRFC3339(std::chrono::system_clock::time_point t);

}  // namespace brindle
