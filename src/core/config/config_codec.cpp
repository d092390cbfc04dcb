#include "core/config/config_codec.h"

#include <nlohmann/json.hpp>

#include "core/base/text.h"

namespace brindle::config {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The handlers pass the key as encodeConfig spells it, not as the file did, so the message names
// the canonical field.
Error wrongType(std::string_view key) {
    return Error("configuration field \"" + std::string(key) + "\" has the wrong type");
}

// Null succeeds without touching `out`, so the field keeps its earlier value, normally the
// struct's default. readBool and readInt follow the same rule.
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

// Accepts whole numbers only: 8080 is read, while 8080.0 and "8080" are wrong types.
Status readInt(const json& v, std::string_view key, long long& out) {
    if (v.is_null()) return ok();
    if (v.is_number_integer()) {
        // The parser stores non-negative numbers as unsigned. Without this test
        // 9223372036854775808, one above the largest signed value, would turn negative in the
        // conversion below.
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
        if (auto st = handle(it.key(), asciiLower(it.key()), it.value()); !st) return st;
    }
    return ok();
}

// A key of a newer program: kept so that saving here does not lose it. A later key of the same
// spelling replaces an earlier one, as the known keys do.
void keepUnknown(std::vector<std::pair<std::string, std::string>>& extra, const std::string& key, const json& v) {
    std::erase_if(extra, [&](const auto& e) { return asciiLower(e.first) == asciiLower(key); });
    extra.emplace_back(key, v.dump(-1, ' ', false, json::error_handler_t::replace));
}

void writeExtra(ordered_json& obj, const std::vector<std::pair<std::string, std::string>>& extra) {
    for (const auto& [key, text] : extra) {
        if (obj.contains(key)) continue;
        auto v = ordered_json::parse(text, nullptr, false);
        if (!v.is_discarded()) obj[key] = std::move(v);
    }
}

Result<TrustedDevice> readTrusted(const json& v) {
    TrustedDevice d;
    auto st = forEachField(v, "trustedDevices", [&](const std::string& key, const std::string& k, const json& val) -> Status {
        if (k == "id") return readString(val, "id", d.ID);
        if (k == "name") return readString(val, "name", d.Name);
        if (k == "role") {
            std::string role;
            if (auto r = readString(val, "role", role); !r) return r;
            if (val.is_null()) return ok();
            d.Role = deviceRoleFromName(role);
            d.OtherRole = d.Role == DeviceRole::other ? role : std::string();
            return ok();
        }
        if (k == "publickey") return readString(val, "publicKey", d.PublicKey);
        if (k == "certfingerprint") return readString(val, "certFingerprint", d.CertFingerprint);
        if (k == "lastaddress") return readString(val, "lastAddress", d.LastAddress);
        if (k == "addedat") return readString(val, "addedAt", d.AddedAt);
        if (k == "lastseen") return readString(val, "lastSeen", d.LastSeen);
        if (k == "enabled") return readBool(val, "enabled", d.Enabled);
        if (k == "lanaddress") return readString(val, "lanAddress", d.LanAddress);
        if (k == "displayname") return readString(val, "displayName", d.DisplayName);
        if (k == "maycontrol") return readBool(val, "mayControl", d.MayControl);
        if (k == "viewonly") return readBool(val, "viewOnly", d.ViewOnly);
        if (k == "viewonlybyhost") return readBool(val, "viewOnlyByHost", d.ViewOnlyByHost);
        keepUnknown(d.Extra, key, val);
        return ok();
    });
    if (!st) return fail(st.error());
    return d;
}

}  // namespace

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
    // Written only when on, so a file that never turned it on keeps its layout.
    if (cfg.RequireSecurePairing) j["requireSecurePairing"] = true;
    if (cfg.AskBeforeTrustedConnects) j["askBeforeTrustedConnects"] = true;
    if (!cfg.PinnedHostID.empty()) j["pinnedHostId"] = cfg.PinnedHostID;
    // Only when set: older programs skip the key, and a file without it reads as before.
    if (cfg.PinnedHostDisconnected) j["pinnedHostDisconnected"] = true;
    ordered_json list = ordered_json::array();
    for (const auto& d : cfg.TrustedDevices) {
        ordered_json e;
        e["id"] = d.ID;
        e["name"] = d.Name;
        e["role"] = d.Role == DeviceRole::other ? d.OtherRole : std::string(deviceRoleName(d.Role));
        e["publicKey"] = d.PublicKey;
        if (!d.CertFingerprint.empty()) e["certFingerprint"] = d.CertFingerprint;
        if (!d.LastAddress.empty()) e["lastAddress"] = d.LastAddress;
        e["addedAt"] = d.AddedAt;
        if (!d.LastSeen.empty()) e["lastSeen"] = d.LastSeen;
        e["enabled"] = d.Enabled;
        if (!d.LanAddress.empty()) e["lanAddress"] = d.LanAddress;
        if (!d.DisplayName.empty()) e["displayName"] = d.DisplayName;
        // Each only when it differs from what a file without it means.
        if (!d.MayControl) e["mayControl"] = false;
        if (d.ViewOnly) e["viewOnly"] = true;
        if (d.ViewOnlyByHost) e["viewOnlyByHost"] = true;
        writeExtra(e, d.Extra);
        list.push_back(std::move(e));
    }
    j["trustedDevices"] = std::move(list);
    // Each only when it differs from the default, so older files keep their layout.
    if (!cfg.ShareClipboard) j["shareClipboard"] = false;
    if (cfg.ClipboardMaxBytes != 0) j["clipboardMaxBytes"] = cfg.ClipboardMaxBytes;
    // Only when set, as for the switches above.
    if (cfg.FileMaxBytes > 0) j["fileMaxBytes"] = cfg.FileMaxBytes;
    writeExtra(j, cfg.Extra);
    // Invalid UTF-8 in a name must not make the save throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace);
}

Result<AppConfig> decodeConfig(std::string_view text) {
    json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) return fail("configuration file is not valid JSON");
    if (!root.is_object()) return fail("configuration file must hold a JSON object");
    AppConfig cfg;
    auto st = forEachField(root, "configuration", [&](const std::string& key, const std::string& k, const json& v) -> Status {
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
        if (k == "requiresecurepairing") return readBool(v, "requireSecurePairing", cfg.RequireSecurePairing);
        if (k == "askbeforetrustedconnects")
            return readBool(v, "askBeforeTrustedConnects", cfg.AskBeforeTrustedConnects);
        if (k == "pinnedhostid") return readString(v, "pinnedHostId", cfg.PinnedHostID);
        if (k == "pinnedhostdisconnected")
            return readBool(v, "pinnedHostDisconnected", cfg.PinnedHostDisconnected);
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
            return ok();
        }
        if (k == "shareclipboard") return readBool(v, "shareClipboard", cfg.ShareClipboard);
        if (k == "clipboardmaxbytes") return readInt(v, "clipboardMaxBytes", cfg.ClipboardMaxBytes);
        if (k == "filemaxbytes") return readInt(v, "fileMaxBytes", cfg.FileMaxBytes);
        keepUnknown(cfg.Extra, key, v);
        return ok();
    });
    if (!st) return fail(st.error());
    return cfg;
}

}  // namespace brindle::config
