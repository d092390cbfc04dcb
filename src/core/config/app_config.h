#pragma once
// What this PC remembers between runs: its name, its protected identity, the listening port,
// the relay address, the start-up options and the devices it trusts.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::config {

inline constexpr int kDefaultListenPort = 56321;

// "host": a PC this PC controls; "controller": a PC allowed to control this PC.
enum class DeviceRole { host, controller, other };

[[nodiscard]] std::string_view deviceRoleName(DeviceRole role);
// Exact match; any other text is `other`.
[[nodiscard]] DeviceRole deviceRoleFromName(std::string_view name);

struct TrustedDevice {
    std::string ID;
    std::string Name;
    DeviceRole Role = DeviceRole::other;
    // The file's own text when Role is `other`, so that saving never loses it.
    std::string OtherRole;
    std::string PublicKey;
    std::string CertFingerprint;
    std::string LastAddress;
    std::string AddedAt;
    std::string LastSeen;
    bool Enabled = false;
    // A host's last address on the LAN, kept while it is reached through the relay (whose
    // sessions store its device ID as the last address), so the LAN can be tried first.
    std::string LanAddress;
    // The name the user gave the PC here; shown instead of its own, never sent to a peer.
    std::string DisplayName;
    // A controller's record: whether it may send input here, or only watch. Files without the
    // key read as allowed.
    bool MayControl = true;
    // A host's record: the user here chose to watch only; and the host's own last word that it
    // lets this PC watch only.
    bool ViewOnly = false;
    bool ViewOnlyByHost = false;
    // Keys this program does not know, each with its JSON value as text, written back as read.
    std::vector<std::pair<std::string, std::string>> Extra;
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
    // Pairing by code only through the PAKE: as host, a controller that would send the code's
    // v1 proof is refused; as controller, no v1 proof is sent. Trusted devices are unaffected.
    bool RequireSecurePairing = false;
    // As host, a trusted controller waits after proving its key until the user here accepts it.
    bool AskBeforeTrustedConnects = false;
    std::string PinnedHostID;
    // The user ended the session with the pinned host: the next start does not dial it again.
    // Cleared by the next session with a host.
    bool PinnedHostDisconnected = false;
    std::vector<TrustedDevice> TrustedDevices;
    // v2 "clipboard": whether sessions share the clipboard, and the largest item taken or sent
    // (0: the default bound).
    bool ShareClipboard = true;
    long long ClipboardMaxBytes = 0;
    // The most bytes one received transfer of files may hold; 0 (or below): the default.
    long long FileMaxBytes = 0;
    // Keys this program does not know, as in TrustedDevice.
    std::vector<std::pair<std::string, std::string>> Extra;
    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The entries of a list that are enabled and have role "host", in list order.
[[nodiscard]] std::vector<TrustedDevice> hostDevices(const std::vector<TrustedDevice>& devices);

// UTC, whole seconds, "2025-01-31T08:15:00Z".
[[nodiscard]] std::string formatTimeRFC3339(std::chrono::system_clock::time_point t);

}  // namespace brindle::config
