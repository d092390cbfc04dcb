#pragma once
// The configuration store: one per process, read through copies. Every change reloads
// config.json and rewrites it while holding the folder's lock, so processes sharing the folder
// (the desktop program and brindle-cli) never undo each other's changes.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/config/key_protector.h"
#include "core/config/local_identity.h"
#include "core/config/relay_address.h"

namespace brindle::config {

// What the store needs from its surroundings.
struct ConfigOptions {
    std::filesystem::path directory;          // holds config.json; created when missing
    const KeyProtector* protector = nullptr;  // must outlive the store
    std::string hostName;                     // empty gives "Windows Computer"
    ManagedRelaySources managedRelay;
    RelayBuildSettings build = buildRelaySettings();
    // The platform's file handling; must outlive the store. Without it, a lock within this
    // process only and no flushing to disk.
    const ConfigFiles* files = nullptr;
};

class ConfigStore {
public:
    // Opens config.json in the folder, or creates it with a new identity when it is absent.
    [[nodiscard]] static Result<std::unique_ptr<ConfigStore>> NewConfigStore(ConfigOptions options);

    const std::filesystem::path& Path() const { return path_; }

    // A copy, with the effective relay address when the stored one is empty.
    AppConfig Snapshot() const;
    std::string PinnedHost() const;
    LocalIdentity Identity() const;

    [[nodiscard]] Status SetListenPort(int port);
    [[nodiscard]] Status SetRelayURL(std::string_view text);
    [[nodiscard]] Status SetStartListening(bool on);
    [[nodiscard]] Status SetStartWithWindows(bool on);
    [[nodiscard]] Status SetRequireSecurePairing(bool on);
    [[nodiscard]] Status SetAskBeforeTrustedConnects(bool on);
    // Remembers that the user ended the pinned host's session (UpsertTrusted of a host clears it).
    [[nodiscard]] Status SetPinnedHostDisconnected(bool on);
    // v2 "clipboard": sharing with sessions, and the bound on one item (0: the default).
    [[nodiscard]] Status SetShareClipboard(bool on);
    [[nodiscard]] Status SetClipboardMaxBytes(long long bytes);

    // Takes in what another program on the folder saved since (a PC it removed from the
    // trusted list, say); nothing changes when the file cannot be read or this store holds a
    // change the file lacks.
    void Refresh();

    // The first enabled entry that matches; copies.
    std::optional<TrustedDevice> FindTrusted(std::string_view id, DeviceRole role) const;
    std::optional<TrustedDevice> FindTrustedByAddress(std::string_view address, DeviceRole role) const;
    [[nodiscard]] Status UpsertTrusted(TrustedDevice device);
    [[nodiscard]] Status RevokeTrusted(std::string_view id, DeviceRole role);
    // The name shown for every entry of this ID and role here; empty goes back to the PC's own.
    [[nodiscard]] Status RenameTrusted(std::string_view id, DeviceRole role, std::string_view displayName);
    // Whether the controller `id` may send input to this PC, or only watch.
    [[nodiscard]] Status SetMayControl(std::string_view id, bool allowed);
    // Of the host `id`: the user here watches only; the host lets this PC watch only.
    [[nodiscard]] Status SetHostViewOnly(std::string_view id, bool viewOnly);
    [[nodiscard]] Status SetHostViewOnlyByHost(std::string_view id, bool viewOnly);

private:
    explicit ConfigStore(ConfigOptions options) : options_(std::move(options)) {}
    [[nodiscard]] Status create();
    Status loadOrCreate(std::string_view text);
    // What a file says once repaired the way every load repairs it.
    void repair(AppConfig& cfg) const;
    // Takes in what another process saved since; keeps memory as it is when the file is gone
    // or unreadable (the save that follows writes it again).
    void reloadLocked();
    [[nodiscard]] Status saveLocked();
    template <class F>
    [[nodiscard]] Status change(F&& f);
    // Changes every entry of that ID and role; notFound when there is none.
    [[nodiscard]] Status updateTrusted(std::string_view id, DeviceRole role,
                                       const std::function<void(TrustedDevice&)>& update);

    ConfigOptions options_;
    std::unique_ptr<ConfigFiles> ownFiles_;
    const ConfigFiles* files_ = nullptr;
    std::filesystem::path path_;
    std::filesystem::path lockPath_;
    mutable std::shared_mutex mu_;
    AppConfig cfg_;
    bool unsaved_ = false;  // memory holds a change the file lacks
    LocalIdentity identity_;
};

}  // namespace brindle::config
