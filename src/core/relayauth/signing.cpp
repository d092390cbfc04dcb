/*
 * Signs relay requests and verifies them. Both sides build the same transcript from role, device
 * ID, target, timestamp, nonce and path, so a change to its layout must reach signer and verifier
 * together. The verifier works from form to meaning: header presence, role and target, key and ID,
 * number formats, then the signature, and last the clock. It keeps no state between calls.
 */
#include "core/relayauth/signing.h"

#include <charconv>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/relayauth/device_id.h"

namespace brindle::relayauth {

namespace {

// A multiple of three, so base64url gives exactly 24 characters without padding, the length
// VerifySignedHeaders demands.
constexpr std::size_t kNonceBytes = 18;

std::unexpected<VerifyFailure> refuse(Refusal r, std::string reason) {
    return std::unexpected(VerifyFailure{r, std::move(reason)});
}

// Line feeds separate the transcript's fields, so a path containing one would add lines to the
// signed text.
bool validPath(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

// A host's empty target still takes its own line, so each field keeps its position whatever the
// role.
std::string RelayTranscript(std::string_view role, std::string_view deviceID, std::string_view target,
                            std::int64_t timestamp, std::string_view nonce, std::string_view path) {
    std::string t;
    t.append(kTranscriptTag).append("\n").append(role).append("\n").append(deviceID).append("\n");
    t.append(target).append("\n").append(std::to_string(timestamp)).append("\n").append(nonce).append("\n");
    t.append(path);
    return t;
}

Result<Headers> SignedHeaders(ByteView privateKey, ByteView publicKey, std::string_view rawRole,
                              std::string_view rawTarget, std::string_view path,
                              std::chrono::system_clock::time_point now) {
    // Normalised before use, so the signed role and the header are the same text; the verifier
    // compares it exactly and would refuse "Host".
    const std::string role = asciiLower(trimSpace(rawRole));
    if (role != "host" && role != "controller") return fail("relay role must be host or controller");
    const std::string deviceID = DeviceID(publicKey);
    // Stays empty for a host, whatever target the caller passed.
    std::string target;
    if (role == "controller") {
        target = NormalizeDeviceID(rawTarget);
        if (!ValidDeviceID(target)) return fail("controller relay request requires a valid target computer ID");
    }
    if (!validPath(path)) return fail("invalid relay path");
    auto nonceBytes = crypto::randomBytes(kNonceBytes);
    if (!nonceBytes) return fail(nonceBytes.error());
    const std::string nonce = base64UrlEncode(*nonceBytes);
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto signature = crypto::ed25519Sign(privateKey, asBytes(RelayTranscript(role, deviceID, target, timestamp, nonce, path)));
    if (!signature) return fail(signature.error());

    Headers h;
    h[std::string(kRoleHeader)] = {role};
    h[std::string(kDeviceIDHeader)] = {deviceID};
    h[std::string(kPublicKeyHeader)] = {base64UrlEncode(publicKey)};
    // An absent target header reads as empty on the relay's side, matching the empty line a host
    // signed.
    if (!target.empty()) h[std::string(kTargetHeader)] = {target};
    h[std::string(kTimestampHeader)] = {std::to_string(timestamp)};
    h[std::string(kNonceHeader)] = {nonce};
    h[std::string(kSignatureHeader)] = {base64UrlEncode(*signature)};
    return h;
}

std::expected<SignedRequest, VerifyFailure> VerifySignedHeaders(const HeaderLookup& header, std::string_view path,
                                                                std::chrono::system_clock::time_point now,
                                                                std::chrono::seconds window) {
    // An empty optional means a fault: a required header is missing, or any header is repeated. A
    // missing optional header gives an empty string instead, so the check below treats both kinds
    // alike.
    auto one = [&](std::string_view name, bool required) -> std::optional<std::string> {
        auto values = header(name);
        if (values.empty()) return required ? std::nullopt : std::optional<std::string>(std::string());
        if (values.size() != 1) return std::nullopt;
        return values.front();
    };
    auto role = one(kRoleHeader, true), deviceID = one(kDeviceIDHeader, true), key = one(kPublicKeyHeader, true),
         target = one(kTargetHeader, false), timestamp = one(kTimestampHeader, true), nonce = one(kNonceHeader, true),
         signature = one(kSignatureHeader, true);
    if (!role || !deviceID || !key || !target || !timestamp || !nonce || !signature)
        return refuse(Refusal::malformed, "an identity header is missing or repeated");
    if (*role != "host" && *role != "controller") return refuse(Refusal::badRole, "role is neither host nor controller");
    // ValidDeviceID normalises its input first, so a lower-case target passes this test and is
    // caught by the normal-form test below.
    if (*role == "controller" && !ValidDeviceID(*target))
        return refuse(Refusal::badTarget, "controller request without a valid target");
    if (*role == "host" && !target->empty()) return refuse(Refusal::badTarget, "host request names a target");
    // The target is signed as sent, so only its normal form verifies.
    if (*role == "controller" && NormalizeDeviceID(*target) != *target)
        return refuse(Refusal::badTarget, "target is not in its normal form");
    auto publicKey = base64UrlDecode(*key);
    if (!publicKey || publicKey->size() != crypto::kEd25519PublicSize)
        return refuse(Refusal::malformed, "public key is not 32 bytes of base64url");
    // Ties the claimed ID to the key; otherwise a correct signature by one key could be presented
    // under another device's ID.
    if (DeviceID(*publicKey) != *deviceID) return refuse(Refusal::foreignKey, "device ID does not derive from the key");
    std::int64_t ts = 0;
    auto [end, ec] = std::from_chars(timestamp->data(), timestamp->data() + timestamp->size(), ts);
    // from_chars stops at the first character it cannot use, so "12x" is caught by the end
    // position. Converting back refuses other spellings of a number: "007" parses as 7 but does
    // not match "7". The transcript is rebuilt from the number, so only one spelling may pass.
    if (ec != std::errc() || end != timestamp->data() + timestamp->size() || timestamp->empty() ||
        std::to_string(ts) != *timestamp)
        return refuse(Refusal::malformed, "timestamp is not whole seconds in decimal");
    // 18 bytes * 8 / 6 = 24 characters; the length is checked on the text, the alphabet by
    // decoding.
    if (nonce->size() != 24 || !base64UrlDecode(*nonce))
        return refuse(Refusal::malformed, "nonce is not 18 bytes of base64url");
    auto sig = base64UrlDecode(*signature);
    if (!sig || sig->size() != crypto::kEd25519SignatureSize)
        return refuse(Refusal::malformed, "signature is not 64 bytes of base64url");
    if (!validPath(path)) return refuse(Refusal::malformed, "request path is invalid");
    // Done before the clock check, so a staleTimestamp refusal is given only for a request whose
    // signature verified.
    if (!crypto::ed25519Verify(*publicKey, asBytes(RelayTranscript(*role, *deviceID, *target, ts, *nonce, path)), *sig))
        return refuse(Refusal::badSignature, "signature does not verify");
    // Both ends of the window are allowed: at 1000 with a window of 30, timestamps 970 to 1030
    // pass.
    const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Bounds on our side of the comparison: a signer's timestamp can be any 64-bit value, and
    // a difference with it could overflow.
    if (ts < nowSeconds - window.count() || ts > nowSeconds + window.count())
        return refuse(Refusal::staleTimestamp, "timestamp is outside the allowed window");
    // The caller needs the nonce and timestamp to recognise a repeated request, since the same
    // headers verify again within the window.
    return SignedRequest{*role, *deviceID, *key, *target, ts, *nonce};
}

}  // namespace brindle::relayauth
