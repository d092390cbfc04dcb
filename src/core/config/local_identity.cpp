/*
 * Creates a device identity and turns its stored form back into a usable one. Creation makes a key
 * pair, derives the device ID from the public half, signs a certificate naming that ID and wraps
 * the private key in PKCS #8 form. Unlocking reverses the wrapping, then checks that key, device
 * ID and certificate still belong together. Both paths end in makeIdentity, so a created and an
 * unlocked identity have the same layout.
 */
#include "core/config/local_identity.h"

#include <chrono>

#include "core/base/encoding.h"
#include "core/relayauth/device_id.h"

namespace brindle::config {
namespace {

std::chrono::system_clock::time_point addYears(std::chrono::system_clock::time_point t, int years) {
    using namespace std::chrono;
    // Splits off the time of day so that only the calendar date moves; it is added back at the
    // end.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    year_month_day later = ymd + std::chrono::years(years);
    // 29 Feb 2024 plus 5 years is 29 Feb 2029, which does not exist; the last day of that February
    // plus one day gives 1 March 2029.
    sys_days laterDay = later.ok() ? sys_days(later)
                                   : sys_days(later.year() / later.month() / last) + days(1);  // 29 Feb
    return laterDay + (t - day);
}

LocalIdentity makeIdentity(const Bytes& privateKey, Bytes der, std::shared_ptr<const crypto::Certificate> leaf) {
    // The key is the 32-byte seed followed by the public key, so the second half is the public
    // key. Callers must pass all 64 bytes, or the range is invalid.
    return LocalIdentity{Bytes(privateKey.begin() + 32, privateKey.end()), privateKey,
                         TLSCertificate{{std::move(der)}, privateKey, std::move(leaf)}};
}

}  // namespace

Result<CreatedIdentity> createLocalIdentity(const KeyProtector& protector) {
    auto kp = crypto::generateEd25519();
    if (!kp) return fail(kp.error());
    auto serial = crypto::randomBytes(16);
    if (!serial) return fail(serial.error());
    auto now = std::chrono::system_clock::now();
    std::string deviceID = relayauth::DeviceID(kp->publicKey);
    auto der = crypto::createSelfSignedCertificate({kp->privateKey, deviceID, "Corvanel", *serial,
                                                    now - std::chrono::minutes(5), addYears(now, 5)});
    if (!der) return fail(der.error());
    auto pkcs8 = crypto::marshalPkcs8Ed25519(kp->privateKey);
    if (!pkcs8) return fail(pkcs8.error());
    auto wrapped = protector.protect(*pkcs8);
    if (!wrapped) return fail(wrapped.error());
    auto cert = crypto::Certificate::parse(*der);
    if (!cert) return fail(cert.error());

    CreatedIdentity out;
    out.cfg.DeviceID = deviceID;
    out.cfg.PublicKey = base64UrlEncode(kp->publicKey);
    out.cfg.ProtectedPrivateKey = base64Encode(*wrapped);
    out.cfg.CertificateDER = base64Encode(*der);
    // Moves the DER out, so its base64 form has to be taken before this.
    out.identity = makeIdentity(kp->privateKey, std::move(*der), std::move(*cert));
    return out;
}

Result<LocalIdentity> unlockLocalIdentity(const AppConfig& cfg, const KeyProtector& protector) {
    if (cfg.Version != 1 || cfg.PublicKey.empty() || cfg.ProtectedPrivateKey.empty() || cfg.CertificateDER.empty())
        return fail("local identity file is incomplete");
    auto wrapped = base64Decode(cfg.ProtectedPrivateKey);
    if (!wrapped) return fail(wrapped.error());
    auto pkcs8 = protector.unprotect(*wrapped);
    if (!pkcs8) return fail("this Windows account cannot unlock the local device identity");
    auto key = crypto::parsePkcs8(*pkcs8);
    if (!key) return fail(key.error());
    if (!key->isEd25519 || key->privateKey.size() != crypto::kEd25519PrivateSize)
        return fail("saved private key has the wrong type");
    ByteView publicHalf = ByteView(key->privateKey).subspan(32);
    // Both values are recomputed from the unwrapped key, so a file mixing parts of two identities
    // is refused.
    if (base64UrlEncode(publicHalf) != cfg.PublicKey || relayauth::DeviceID(publicHalf) != cfg.DeviceID)
        return fail("saved identity does not match its public key");
    auto der = base64Decode(cfg.CertificateDER);
    if (!der) return fail(der.error());
    auto cert = crypto::Certificate::parse(*der);
    if (!cert) return fail(cert.error());
    if (!(*cert)->isEd25519() || !crypto::constantTimeEqual((*cert)->ed25519PublicKey(), publicHalf))
        return fail("saved TLS certificate does not match the device identity");
    return makeIdentity(key->privateKey, std::move(*der), std::move(*cert));
}

}  // namespace brindle::config
