#pragma once
// Thin OpenSSL 3 wrappers. Keys travel as raw bytes: an Ed25519 private key is 64 bytes,
// the 32-byte seed followed by the 32-byte public key.
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::crypto {

inline constexpr std::size_t kEd25519PublicSize = 32;
inline constexpr std::size_t kEd25519PrivateSize = 64;
inline constexpr std::size_t kEd25519SignatureSize = 64;

[[nodiscard]] Result<Bytes> randomBytes(std::size_t n);

struct Ed25519KeyPair {
    Bytes publicKey;   // 32 bytes
    Bytes privateKey;  // 64 bytes: seed || public key
};
[[nodiscard]] Result<Ed25519KeyPair> generateEd25519();
// Rebuilds the 64-byte private key from a 32-byte seed.
[[nodiscard]] Result<Ed25519KeyPair> ed25519FromSeed(ByteView seed);
// privateKey: 64 bytes (or the 32-byte seed).
[[nodiscard]] Result<Bytes> ed25519Sign(ByteView privateKey, ByteView message);
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

std::array<std::uint8_t, 20> sha1(ByteView data);
std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView message);

// SHA-256 over bytes that arrive piece by piece (a file read or received in chunks).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(ByteView data);
    // The digest of everything so far; the stream starts over afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Examines every byte; false for different lengths.
bool constantTimeEqual(ByteView a, ByteView b);

// PKCS #8 DER of an Ed25519 private key, and back.
[[nodiscard]] Result<Bytes> marshalPkcs8Ed25519(ByteView privateKey);
struct Pkcs8Key {
    bool isEd25519 = false;
    Bytes privateKey;  // 64 bytes when isEd25519
};
[[nodiscard]] Result<Pkcs8Key> parsePkcs8(ByteView der);

// A parsed X.509 certificate, shared read-only.
class Certificate {
public:
    [[nodiscard]] static Result<std::shared_ptr<const Certificate>> parse(ByteView der);
    ~Certificate();

    const Bytes& der() const { return der_; }
    // Raw public key bytes when the key is Ed25519; empty otherwise.
    const Bytes& ed25519PublicKey() const { return ed25519Key_; }
    bool isEd25519() const { return !ed25519Key_.empty(); }
    // The underlying OpenSSL X509* for TLS set-up.
    void* native() const { return x509_; }

private:
    Certificate() = default;
    Bytes der_;
    Bytes ed25519Key_;
    void* x509_ = nullptr;
};

struct CertificateRequest {
    ByteView privateKey;        // 64-byte Ed25519 key; the certificate is self-signed with it
    std::string commonName;
    std::string organization;
    ByteView serial;            // big-endian, at most 16 bytes
    std::chrono::system_clock::time_point notBefore;
    std::chrono::system_clock::time_point notAfter;
};
// X.509 v3, issuer = subject, key usage digital signature + key encipherment, extended key
// usage server and client authentication, basic constraints CA:FALSE, no subject alternative names.
[[nodiscard]] Result<Bytes> createSelfSignedCertificate(const CertificateRequest& request);

// The last OpenSSL error as text, or `fallback` when the queue is empty.
std::string opensslError(std::string_view fallback);

}  // namespace brindle::crypto
