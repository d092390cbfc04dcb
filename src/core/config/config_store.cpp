#include "core/config/config_store.h"

#include <chrono>
#include <mutex>

#include "core/base/text.h"
#include "core/config/config_codec.h"
#include "core/config/config_file.h"

namespace brindle::config {
namespace {

constexpr std::string_view kFallbackName = "Windows Computer";

}  // namespace

Result<std::unique_ptr<ConfigStore>> ConfigStore::NewConfigStore(ConfigOptions options) {
    if (!options.protector) return fail("no key protection is available");
    if (options.directory.empty()) return fail("%AppData% is not defined");
    std::unique_ptr<ConfigStore> store(new ConfigStore(std::move(options)));
    if (auto st = makeConfigDirectories(store->options_.directory); !st) return fail(st.error());
    store->path_ = store->options_.directory / "config.json";
    store->lockPath_ = store->options_.directory / "config.lock";
    store->files_ = store->options_.files;
    // files_ is the pointer used everywhere. It refers either to the caller's object, which must
    // then outlive the store, or to the one owned through ownFiles_.
    if (!store->files_) {
        store->ownFiles_ = processLocalConfigFiles();
        store->files_ = store->ownFiles_.get();
    }
    // Two programs starting at once must not both create an identity.
    auto held = store->files_->lock(store->lockPath_);
    // `held` lasts until the function returns and covers reading as well as creating. A second
    // program waits here and then finds the finished file.
    if (!held) return fail(held.error());

    auto text = readConfigFile(store->path_);
    if (!text) {
        // Only a missing file leads to a new identity. Any other read error stops the start, as
        // create would replace a file that exists but could not be read just now.
        if (text.error().code() != ErrorCode::notFound) return fail(text.error());
        if (auto st = store->create(); !st) return fail(st.error());
        return store;
    }
    if (auto st = store->loadOrCreate(*text); !st) return fail(st.error());
    return store;
}

// Only loads: text that cannot be decoded, or an identity that cannot be unlocked, is returned as
// an error and nothing is created. The caller holds the file lock.
Status ConfigStore::loadOrCreate(std::string_view text) {
    auto parsed = decodeConfig(text);
    if (!parsed) return fail(parsed.error());
    AppConfig cfg = std::move(*parsed);
    auto identity = unlockLocalIdentity(cfg, *options_.protector);
    if (!identity) return fail(identity.error());

    identity_ = std::move(*identity);
    // Kept to detect a change of the relay by repair. Other repairs alone do not cause a save;
    // they reach the file with the next one.
    std::string relayAsRead = cfg.RelayURL;
    repair(cfg);
    cfg_ = std::move(cfg);
    // The save that follows a relay repair is best effort: the repaired value is in memory.
    if (cfg_.RelayURL != relayAsRead) (void)saveLocked();
    return ok();
}

// Runs after every decode, at the start and on each reload, so cfg_ meets the same rules either
// way. A port of 0 or 65536, for example, becomes kDefaultListenPort.
void ConfigStore::repair(AppConfig& cfg) const {
    // What a newer or hand-edited file may carry.
    if (cfg.ListenPort < 1 || cfg.ListenPort > 65535) cfg.ListenPort = kDefaultListenPort;
    auto relay = normalizeOptionalRelayURL(cfg.RelayURL, options_.build);
    // An address that does not normalise is emptied, not reported, and the last step may then fill
    // in the built-in one.
    cfg.RelayURL = relay ? *relay : std::string();
    for (auto& d : cfg.TrustedDevices)
        if (!d.Enabled && d.AddedAt.empty()) d.Enabled = true;
    if (trimSpace(cfg.RelayURL).empty())
        if (auto baked = bakedRelayURL(options_.build)) cfg.RelayURL = *baked;
}

// Picks up what other processes saved. If the file cannot be read or decoded, cfg_ stays as it is
// and the change in progress builds on that. The caller holds mu_ exclusively and the file lock.
void ConfigStore::reloadLocked() {
    auto text = readConfigFile(path_);
    if (!text) return;
    auto parsed = decodeConfig(*text);
    if (!parsed) return;
    AppConfig cfg = std::move(*parsed);
    // The identity is the one this process unlocked; a file that now names another was
    // replaced behind everyone's back and is not followed.
    cfg.DeviceID = cfg_.DeviceID;
    cfg.PublicKey = cfg_.PublicKey;
    cfg.ProtectedPrivateKey = cfg_.ProtectedPrivateKey;
    cfg.CertificateDER = cfg_.CertificateDER;
    repair(cfg);
    cfg_ = std::move(cfg);
}

// Called from NewConfigStore with the file lock held and before the store is shared, so it does
// not need mu_. A failed save fails the whole start, and the new identity is not used.
Status ConfigStore::create() {
    auto created = createLocalIdentity(*options_.protector);
    if (!created) return fail(created.error());
    std::string name = std::string(trimSpace(options_.hostName));
    if (name.empty()) name = kFallbackName;

    AppConfig cfg = std::move(created->cfg);
    cfg.Version = 1;
    cfg.DeviceName = name;
    cfg.ListenPort = kDefaultListenPort;
    cfg.RelayURL = bakedRelayURL(options_.build).value_or("");
    cfg.StartListeningOnOpen = true;
    cfg.StartWithWindows = true;

    cfg_ = std::move(cfg);
    identity_ = std::move(created->identity);
    return saveLocked();
}

// Writes all of cfg_, not just the edited field. The reload in change is therefore what keeps
// another process's edits from being overwritten.
Status ConfigStore::saveLocked() { return files_->replace(path_, encodeConfig(cfg_)); }

// --- reading and changing ------------------------------------------------------------------

AppConfig ConfigStore::Snapshot() const {
    // The lock covers only the copy, so a slow relay discovery below does not hold up other
    // threads.
    AppConfig copy;
    {
        std::shared_lock lk(mu_);
        copy = cfg_;
    }
    // A relay found here goes into the copy alone. cfg_ stays empty, so the address is never saved
    // and is looked up again on the next call.
    if (trimSpace(copy.RelayURL).empty()) {
        if (auto managed = discoverManagedRelay(options_.managedRelay, options_.build))
            copy.RelayURL = *managed;
        else if (auto baked = bakedRelayURL(options_.build))
            copy.RelayURL = *baked;
    }
    return copy;
}

std::string ConfigStore::PinnedHost() const {
    std::shared_lock lk(mu_);
    return cfg_.PinnedHostID;
}

LocalIdentity ConfigStore::Identity() const {
    std::shared_lock lk(mu_);
    return identity_;
}

void ConfigStore::Refresh() {
    std::unique_lock lk(mu_);
    auto held = files_->lock(lockPath_);
    if (held && !unsaved_) reloadLocked();
}

// The single route for edits. `f` runs exactly once, even when the file lock fails, so an error
// returned here means "not saved" and not "not applied": the new value is already visible to
// readers.
template <class F>
Status ConfigStore::change(F&& f) {
    // Held through the reload and the save, so readers see the state before or after a change,
    // never the reloaded one in between. mu_ comes first and the file lock second; keep that order
    // in new code.
    std::unique_lock lk(mu_);
    auto held = files_->lock(lockPath_);
    // A change that could not be saved lives on in memory until a later save writes it, so
    // the file is not read over it meanwhile.
    if (held && !unsaved_) reloadLocked();
    f(cfg_);
    if (!held) {
        unsaved_ = true;
        return fail(held.error());
    }
    Status saved = saveLocked();
    // If saving A fails, the flag makes the next change, B, skip the reload; its save then writes
    // A and B together and clears the flag.
    unsaved_ = !saved;
    return saved;
}

Status ConfigStore::SetListenPort(int port) {
    return change([&](AppConfig& c) { c.ListenPort = port; });
}

Status ConfigStore::SetRelayURL(std::string_view text) {
    // Checked before change is entered, so a bad address leaves both memory and file untouched.
    auto normalized = normalizeOptionalRelayURL(text, options_.build);
    if (!normalized) return fail(normalized.error());
    return change([&](AppConfig& c) { c.RelayURL = *normalized; });
}

Status ConfigStore::SetStartListening(bool on) {
    return change([&](AppConfig& c) { c.StartListeningOnOpen = on; });
}

Status ConfigStore::SetStartWithWindows(bool on) {
    return change([&](AppConfig& c) { c.StartWithWindows = on; });
}

Status ConfigStore::SetRequireSecurePairing(bool on) {
    return change([&](AppConfig& c) { c.RequireSecurePairing = on; });
}

Status ConfigStore::SetAskBeforeTrustedConnects(bool on) {
    return change([&](AppConfig& c) { c.AskBeforeTrustedConnects = on; });
}

Status ConfigStore::SetPinnedHostDisconnected(bool on) {
    return change([&](AppConfig& c) { c.PinnedHostDisconnected = on; });
}

Status ConfigStore::SetShareClipboard(bool on) {
    return change([&](AppConfig& c) { c.ShareClipboard = on; });
}

Status ConfigStore::SetClipboardMaxBytes(long long bytes) {
    if (bytes < 0) return fail("the clipboard limit cannot be negative");
    return change([&](AppConfig& c) { c.ClipboardMaxBytes = bytes; });
}

// Matches the role as well as the ID, because one device may be listed once as host and once as
// controller. Disabled entries are passed over.
std::optional<TrustedDevice> ConfigStore::FindTrusted(std::string_view id, DeviceRole role) const {
    std::shared_lock lk(mu_);
    for (const auto& d : cfg_.TrustedDevices)
        if (d.Enabled && d.ID == id && d.Role == role) return d;
    return std::nullopt;
}

std::optional<TrustedDevice> ConfigStore::FindTrustedByAddress(std::string_view address, DeviceRole role) const {
    std::shared_lock lk(mu_);
    for (const auto& d : cfg_.TrustedDevices)
        if (d.Enabled && (d.LastAddress == address || d.LanAddress == address) && d.Role == role) return d;
    return std::nullopt;
}

Status ConfigStore::UpsertTrusted(TrustedDevice device) {
    return change([&](AppConfig& c) {
        device.LastSeen = formatTimeRFC3339(std::chrono::system_clock::now());
        device.Enabled = true;
        if (device.Role == DeviceRole::host) {
            c.PinnedHostID = device.ID;
            c.PinnedHostDisconnected = false;
        }
        for (auto& e : c.TrustedDevices) {
            if (e.ID == device.ID && e.Role == device.Role && e.OtherRole == device.OtherRole) {
                if (device.AddedAt.empty()) device.AddedAt = e.AddedAt;
                // What this PC keeps of its own, which no handshake brings, stays.
                if (device.LanAddress.empty()) device.LanAddress = e.LanAddress;
                if (device.DisplayName.empty()) device.DisplayName = e.DisplayName;
                if (device.Extra.empty()) device.Extra = e.Extra;
                device.MayControl = e.MayControl;
                device.ViewOnly = e.ViewOnly;
                device.ViewOnlyByHost = e.ViewOnlyByHost;
                e = device;
                return;
            }
        }
        if (device.AddedAt.empty()) device.AddedAt = device.LastSeen;
        c.TrustedDevices.push_back(device);
    });
}

Status ConfigStore::RenameTrusted(std::string_view id, DeviceRole role, std::string_view displayName) {
    return updateTrusted(id, role, [&](TrustedDevice& e) { e.DisplayName = std::string(displayName); });
}

Status ConfigStore::SetMayControl(std::string_view id, bool allowed) {
    return updateTrusted(id, DeviceRole::controller, [&](TrustedDevice& e) { e.MayControl = allowed; });
}

Status ConfigStore::SetHostViewOnly(std::string_view id, bool viewOnly) {
    return updateTrusted(id, DeviceRole::host, [&](TrustedDevice& e) { e.ViewOnly = viewOnly; });
}

Status ConfigStore::SetHostViewOnlyByHost(std::string_view id, bool viewOnly) {
    return updateTrusted(id, DeviceRole::host, [&](TrustedDevice& e) { e.ViewOnlyByHost = viewOnly; });
}

Status ConfigStore::updateTrusted(std::string_view id, DeviceRole role,
                                  const std::function<void(TrustedDevice&)>& update) {
    bool found = false;
    auto saved = change([&](AppConfig& c) {
        for (auto& e : c.TrustedDevices) {
            if (e.ID != id || e.Role != role) continue;
            update(e);
            found = true;
        }
    });
    if (!found) return fail(Error("that computer is not in the address book", ErrorCode::notFound));
    return saved;
}

// Revoking a device that is not listed removes nothing, but still saves and reports the result of
// that save.
Status ConfigStore::RevokeTrusted(std::string_view id, DeviceRole role) {
    return change([&](AppConfig& c) {
        std::erase_if(c.TrustedDevices, [&](const TrustedDevice& d) { return d.ID == id && d.Role == role; });
    });
}

}  // namespace brindle::config
