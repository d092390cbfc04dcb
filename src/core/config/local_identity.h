#pragma once
// This PC's identity: an Ed25519 key pair, the device ID derived from it and a self-signed
// TLS certificate, with the private key stored wrapped by the platform's KeyProtector.
#include <memory>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/config/app_config.h"
#include "core/config/key_protector.h"
#include "core/crypto/crypto.h"

namespace brindle::config {

struct TLSCertificate {
    std::vector<Bytes> chain;  // exactly one DER certificate
    Bytes privateKey;          // 64 bytes
    std::shared_ptr<const crypto::Certificate> leaf;
};

struct LocalIdentity {
    Bytes publicKey;   // 32 bytes
    Bytes privateKey;  // a private 64-byte copy
    TLSCertificate certificate;
};

// A new identity: key pair, certificate (common name the device ID, organisation
// "Corvanel", valid from 5 minutes ago for 5 calendar years) and its stored form in `cfg`
// (DeviceID, PublicKey, ProtectedPrivateKey, CertificateDER).
struct CreatedIdentity {
    LocalIdentity identity;
    AppConfig cfg;  // only the identity fields are set
};
[[nodiscard]] Result<CreatedIdentity> createLocalIdentity(const KeyProtector& protector);

// Checks the stored identity of `cfg` in the order the file rules give and unwraps the key.
[[nodiscard]] Result<LocalIdentity> unlockLocalIdentity(const AppConfig& cfg, const KeyProtector& protector);

}  // namespace brindle::config
