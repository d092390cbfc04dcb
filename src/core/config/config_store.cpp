#include "core/config/config_store.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/identity/identity.h"

namespace brindle {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::uintmax_t kMaxConfigSize = 16 * 1024 * 1024;  // far above any real trusted list
constexpr std::string_view kFallbackName = "Windows Computer";

// --- reading -------------------------------------------------------------------------------

Error wrongType(std::string_view key) {
    return Error("configuration field \"" + std::string(key) + "\" has the wrong type");
}

Status readString(const json& v, std::string_view key, std::string& out) {
    if (v.is_null()) return ok();
    if (!v.is_string()) return fail(wrongType(key));
    out = v.get<std::string>();
    return ok();
}

Status readBool(const json& v, std::string_view key, bool& out) {
    if (v.is_null()) return ok();
    if (!v.is_boolean()) return fail(wrongType(key));
    out = v.get<bool>();
    return ok();
}

Status readInt(const json& v, std::string_view key, long long& out) {
    if (v.is_null()) return ok();
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX))
            return fail(wrongType(key));
        out = v.get<long long>();
        return ok();
    }
    return fail(wrongType(key));
}

// Walks an object's keys, matching each to a field without regard to letter case; a later
// key overrides an earlier one, unknown keys are skipped.
template <class Handler>
Status forEachField(const json& obj, std::string_view what, Handler&& handle) {
    if (obj.is_null()) return ok();
    if (!obj.is_object()) return fail(wrongType(what));
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (auto st = handle(asciiLower(it.key()), it.value()); !st) return st;
    }
    return ok();
}

Result<TrustedDevice> readTrusted(const json& v) {
    TrustedDevice d;
    auto st = forEachField(v, "trustedDevices", [&](const std::string& k, const json& val) -> Status {
        if (k == "id") return readString(val, "id", d.ID);
        if (k == "name") return readString(val, "name", d.Name);
        if (k == "role") return readString(val, "role", d.Role);
        if (k == "publickey") return readString(val, "publicKey", d.PublicKey);
        if (k == "certfingerprint") return readString(val, "certFingerprint", d.CertFingerprint);
        if (k == "lastaddress") return readString(val, "lastAddress", d.LastAddress);
        if (k == "addedat") return readString(val, "addedAt", d.AddedAt);
        if (k == "lastseen") return readString(val, "lastSeen", d.LastSeen);
        if (k == "enabled") return readBool(val, "enabled", d.Enabled);
        return ok();
    });
    if (!st) return fail(st.error());
    return d;
}

// --- time ----------------------------------------------------------------------------------

std::chrono::system_clock::time_point addYears(std::chrono::system_clock::time_point t, int years) {
    using namespace std::chrono;
    auto day = floor<days>(t);
    year_month_day ymd{day};
    year_month_day later = ymd + std::chrono::years(years);
    sys_days laterDay = later.ok() ? sys_days(later)
                                   : sys_days(later.year() / later.month() / last) + days(1);  // 29 Feb
    return laterDay + (t - day);
}

}  // namespace

std::string formatTimeRFC3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string encodeConfig(const AppConfig& cfg) {
    ordered_json j;
    j["version"] = cfg.Version;
    j["deviceName"] = cfg.DeviceName;
    j["deviceId"] = cfg.DeviceID;
    j["publicKey"] = cfg.PublicKey;
    j["protectedPrivateKey"] = cfg.ProtectedPrivateKey;
    j["certificateDer"] = cfg.CertificateDER;
    j["listenPort"] = cfg.ListenPort;
    j["relayUrl"] = cfg.RelayURL;
    j["startListeningOnOpen"] = cfg.StartListeningOnOpen;
    j["startWithWindows"] = cfg.StartWithWindows;
    if (!cfg.PinnedHostID.empty()) j["pinnedHostId"] = cfg.PinnedHostID;
    ordered_json list = ordered_json::array();
    for (const auto& d : cfg.TrustedDevices) {
        ordered_json e;
        e["id"] = d.ID;
        e["name"] = d.Name;
        e["role"] = d.Role;
        e["publicKey"] = d.PublicKey;
        if (!d.CertFingerprint.empty()) e["certFingerprint"] = d.CertFingerprint;
        if (!d.LastAddress.empty()) e["lastAddress"] = d.LastAddress;
        e["addedAt"] = d.AddedAt;
        if (!d.LastSeen.empty()) e["lastSeen"] = d.LastSeen;
        e["enabled"] = d.Enabled;
        list.push_back(std::move(e));
    }
    j["trustedDevices"] = std::move(list);
    // Invalid UTF-8 in a name must not make the save throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace);
}

Result<AppConfig> decodeConfig(std::string_view text) {
    json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) return fail("configuration file is not valid JSON");
    if (!root.is_object()) return fail("configuration file must hold a JSON object");
    AppConfig cfg;
    auto st = forEachField(root, "configuration", [&](const std::string& k, const json& v) -> Status {
        if (k == "version") return readInt(v, "version", cfg.Version);
        if (k == "devicename") return readString(v, "deviceName", cfg.DeviceName);
        if (k == "deviceid") return readString(v, "deviceId", cfg.DeviceID);
        if (k == "publickey") return readString(v, "publicKey", cfg.PublicKey);
        if (k == "protectedprivatekey") return readString(v, "protectedPrivateKey", cfg.ProtectedPrivateKey);
        if (k == "certificateder") return readString(v, "certificateDer", cfg.CertificateDER);
        if (k == "listenport") return readInt(v, "listenPort", cfg.ListenPort);
        if (k == "relayurl") return readString(v, "relayUrl", cfg.RelayURL);
        if (k == "startlisteningonopen") return readBool(v, "startListeningOnOpen", cfg.StartListeningOnOpen);
        if (k == "startwithwindows") return readBool(v, "startWithWindows", cfg.StartWithWindows);
        if (k == "pinnedhostid") return readString(v, "pinnedHostId", cfg.PinnedHostID);
        if (k == "trusteddevices") {
            cfg.TrustedDevices.clear();
            if (v.is_null()) return ok();
            if (!v.is_array()) return fail(wrongType("trustedDevices"));
            for (const auto& e : v) {
                if (e.is_null()) {
                    cfg.TrustedDevices.emplace_back();
                    continue;
                }
                auto d = readTrusted(e);
                if (!d) return fail(d.error());
                cfg.TrustedDevices.push_back(std::move(*d));
            }
        }
        return ok();
    });
    if (!st) return fail(st.error());
    return cfg;
}

fs::path configDirectoryUnder(const fs::path& appData) { return appData / "Corvanel" / "Brindle Test"; }

std::vector<TrustedDevice> hostDevices(const std::vector<TrustedDevice>& devices) {
    std::vector<TrustedDevice> out;
    for (const auto& d : devices)
        if (d.Enabled && d.Role == "host") out.push_back(d);
    return out;
}

// --- opening -------------------------------------------------------------------------------

namespace {

Status makeDirectories(const fs::path& dir) {
    std::error_code ec;
    // Create each missing level so that every folder we create gets 0700.
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (fs::exists(partial, ec)) continue;
        if (!fs::create_directory(partial, ec) && ec)
            return fail("cannot create folder " + partial.string() + ": " + ec.message());
        fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    if (!fs::is_directory(dir, ec)) return fail("cannot create folder " + dir.string() + ": not a folder");
    return ok();
}

Result<std::string> readWholeFile(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail("cannot read " + path.string() + ": " + ec.message());
    if (!fs::exists(status)) return fail("configuration file does not exist", ErrorCode::notFound);
    if (fs::is_directory(status)) return fail("cannot read " + path.string() + ": it is a folder");
    auto size = fs::file_size(path, ec);
    if (ec) return fail("cannot read " + path.string() + ": " + ec.message());
    if (size > kMaxConfigSize) return fail("configuration file is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail("cannot read " + path.string());
    return ss.str();
}

}  // namespace

Result<std::unique_ptr<ConfigStore>> ConfigStore::open(ConfigOptions options) {
    if (!options.protector) return fail("no key protection is available");
    if (options.directory.empty()) return fail("%AppData% is not defined");
    std::unique_ptr<ConfigStore> store(new ConfigStore(std::move(options)));
    if (auto st = makeDirectories(store->options_.directory); !st) return fail(st.error());
    store->path_ = store->options_.directory / "config.json";

    auto text = readWholeFile(store->path_);
    if (!text) {
        if (text.error().code() != ErrorCode::notFound) return fail(text.error());
        if (auto st = store->create(); !st) return fail(st.error());
        return store;
    }
    if (auto st = store->loadOrCreate(*text); !st) return fail(st.error());
    return store;
}

Status ConfigStore::loadOrCreate(std::string_view text) {
    auto parsed = decodeConfig(text);
    if (!parsed) return fail(parsed.error());
    AppConfig cfg = std::move(*parsed);

    if (cfg.Version != 1 || cfg.PublicKey.empty() || cfg.ProtectedPrivateKey.empty() || cfg.CertificateDER.empty())
        return fail("local identity file is incomplete");
    auto wrapped = base64Decode(cfg.ProtectedPrivateKey);
    if (!wrapped) return fail(wrapped.error());
    auto pkcs8 = options_.protector->unprotect(*wrapped);
    if (!pkcs8) return fail("this Windows account cannot unlock the local device identity");
    auto key = crypto::parsePkcs8(*pkcs8);
    if (!key) return fail(key.error());
    if (!key->isEd25519 || key->privateKey.size() != crypto::kEd25519PrivateSize)
        return fail("saved private key has the wrong type");
    ByteView publicHalf = ByteView(key->privateKey).subspan(32);
    if (base64UrlEncode(publicHalf) != cfg.PublicKey || deviceIDFromPublicKey(publicHalf) != cfg.DeviceID)
        return fail("saved identity does not match its public key");
    auto der = base64Decode(cfg.CertificateDER);
    if (!der) return fail(der.error());
    auto cert = crypto::Certificate::parse(*der);
    if (!cert) return fail(cert.error());
    if (!(*cert)->isEd25519() || !crypto::constantTimeEqual((*cert)->ed25519PublicKey(), publicHalf))
        return fail("saved TLS certificate does not match the device identity");

    // Repair what a newer or hand-edited file may carry.
    priv_ = key->privateKey;
    cert_ = TLSCertificate{{*der}, priv_, *cert};
    if (cfg.ListenPort < 1 || cfg.ListenPort > 65535) cfg.ListenPort = kDefaultListenPort;
    std::string relayAsRead = cfg.RelayURL;
    auto relay = normalizeOptionalRelayURL(cfg.RelayURL, options_.build);
    cfg.RelayURL = relay ? *relay : std::string();
    for (auto& d : cfg.TrustedDevices)
        if (!d.Enabled && d.AddedAt.empty()) d.Enabled = true;
    if (trimSpace(cfg.RelayURL).empty())
        if (auto baked = bakedRelayURL(options_.build)) cfg.RelayURL = *baked;
    cfg_ = std::move(cfg);
    if (cfg_.RelayURL != relayAsRead) (void)saveLocked();
    return ok();
}

Status ConfigStore::create() {
    auto kp = crypto::generateEd25519();
    if (!kp) return fail(kp.error());
    auto serial = crypto::randomBytes(16);
    if (!serial) return fail(serial.error());
    auto now = std::chrono::system_clock::now();
    std::string deviceID = deviceIDFromPublicKey(kp->publicKey);
    auto der = crypto::createSelfSignedCertificate({kp->privateKey, deviceID, "Corvanel", *serial,
                                                    now - std::chrono::minutes(5), addYears(now, 5)});
    if (!der) return fail(der.error());
    auto pkcs8 = crypto::marshalPkcs8Ed25519(kp->privateKey);
    if (!pkcs8) return fail(pkcs8.error());
    auto wrapped = options_.protector->protect(*pkcs8);
    if (!wrapped) return fail(wrapped.error());
    std::string name = std::string(trimSpace(options_.hostName));
    if (name.empty()) name = kFallbackName;
    auto cert = crypto::Certificate::parse(*der);
    if (!cert) return fail(cert.error());

    AppConfig cfg;
    cfg.Version = 1;
    cfg.DeviceName = name;
    cfg.DeviceID = deviceID;
    cfg.PublicKey = base64UrlEncode(kp->publicKey);
    cfg.ProtectedPrivateKey = base64Encode(*wrapped);
    cfg.CertificateDER = base64Encode(*der);
    cfg.ListenPort = kDefaultListenPort;
    cfg.RelayURL = bakedRelayURL(options_.build).value_or("");
    cfg.StartListeningOnOpen = true;
    cfg.StartWithWindows = true;

    cfg_ = std::move(cfg);
    priv_ = kp->privateKey;
    cert_ = TLSCertificate{{*der}, priv_, *cert};
    return saveLocked();
}

Status ConfigStore::saveLocked() {
    std::string text = encodeConfig(cfg_);
    fs::path tmp = path_;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + tmp.string());
        std::error_code ec;
        // Restrict before the contents go in.
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) return fail("cannot write " + tmp.string());
        out.close();
        if (!out) return fail("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, path_, ec);
    if (ec) return fail("cannot replace " + path_.string() + ": " + ec.message());
    return ok();
}

// --- reading and changing ------------------------------------------------------------------

AppConfig ConfigStore::Snapshot() const {
    AppConfig copy;
    {
        std::shared_lock lk(mu_);
        copy = cfg_;
    }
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

Identity ConfigStore::identity() const {
    std::shared_lock lk(mu_);
    return Identity{Bytes(priv_.begin() + 32, priv_.end()), priv_, cert_};
}

template <class F>
Status ConfigStore::change(F&& f) {
    std::unique_lock lk(mu_);
    f(cfg_);
    return saveLocked();
}

Status ConfigStore::SetListenPort(int port) {
    return change([&](AppConfig& c) { c.ListenPort = port; });
}

Status ConfigStore::SetRelayURL(std::string_view text) {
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

std::optional<TrustedDevice> ConfigStore::FindTrusted(std::string_view id, std::string_view role) const {
    std::shared_lock lk(mu_);
    for (const auto& d : cfg_.TrustedDevices)
        if (d.Enabled && d.ID == id && d.Role == role) return d;
    return std::nullopt;
}

std::optional<TrustedDevice> ConfigStore::FindTrustedByAddress(std::string_view address,
                                                               std::string_view role) const {
    std::shared_lock lk(mu_);
    for (const auto& d : cfg_.TrustedDevices)
        if (d.Enabled && d.LastAddress == address && d.Role == role) return d;
    return std::nullopt;
}

Status ConfigStore::UpsertTrusted(TrustedDevice device) {
    return change([&](AppConfig& c) {
        device.LastSeen = formatTimeRFC3339(std::chrono::system_clock::now());
        device.Enabled = true;
        if (device.Role == "host") c.PinnedHostID = device.ID;
        for (auto& e : c.TrustedDevices) {
            if (e.ID == device.ID && e.Role == device.Role) {
                if (device.AddedAt.empty()) device.AddedAt = e.AddedAt;
                e = device;
                return;
            }
        }
        if (device.AddedAt.empty()) device.AddedAt = device.LastSeen;
        c.TrustedDevices.push_back(device);
    });
}

Status ConfigStore::RevokeTrusted(std::string_view id, std::string_view role) {
    return change([&](AppConfig& c) {
        std::erase_if(c.TrustedDevices, [&](const TrustedDevice& d) { return d.ID == id && d.Role == role; });
    });
}

}  // namespace brindle
