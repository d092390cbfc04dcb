/*
 * Moves raw keys, digests and DER between the program's Bytes and OpenSSL. Signing, key
 * rebuilding, PKCS #8 export and certificate creation all start in privateKeyFromBytes, which
 * turns key bytes into an EVP_PKEY; rawPublic and rawPrivate go the other way. OpenSSL objects sit
 * in owning pointers, so an early return frees them. Failures take their text from the thread's
 * OpenSSL error queue through opensslError, which also empties it; functions that tolerate an
 * OpenSSL failure clear the queue themselves, so that a later error is not reported with a stale
 * cause.
 */
#include "core/crypto/crypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace brindle::crypto {
namespace {

// The free function is a template argument rather than a stored pointer, so the deleter has no
// state and each alias below can name its own.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// Takes a bare seed or the 64-byte form. Only the first 32 bytes reach OpenSSL, which derives the
// public key from them; the second half of a long key is not read. A wrong length gives null
// without queueing an OpenSSL error.
PKeyPtr privateKeyFromBytes(ByteView key) {
    if (key.size() != 32 && key.size() != kEd25519PrivateSize) return nullptr;
    return PKeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), 32));
}

Bytes rawPublic(EVP_PKEY* pkey) {
    Bytes out(kEd25519PublicSize);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(pkey, out.data(), &len) != 1 || len != kEd25519PublicSize) return {};
    return out;
}

// Appends the derived public key to the seed, 32 + 32 = 64 bytes, the layout the rest of the
// program stores. Any failure gives an empty result, which callers test for.
Bytes rawPrivate(EVP_PKEY* pkey) {
    Bytes seed(32);
    std::size_t len = seed.size();
    if (EVP_PKEY_get_raw_private_key(pkey, seed.data(), &len) != 1 || len != 32) return {};
    Bytes pub = rawPublic(pkey);
    if (pub.empty()) return {};
    seed.insert(seed.end(), pub.begin(), pub.end());
    return seed;
}

time_t toTimeT(std::chrono::system_clock::time_point t) { return std::chrono::system_clock::to_time_t(t); }

}  // namespace

std::string opensslError(std::string_view fallback) {
    // Takes the oldest queued error, usually the root cause, and drops those that followed from
    // it.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

Result<Bytes> randomBytes(std::size_t n) {
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) return fail(opensslError("random source failed"));
    return out;
}

Result<Ed25519KeyPair> ed25519FromSeed(ByteView seed) {
    PKeyPtr pkey = privateKeyFromBytes(seed);
    if (!pkey) return fail(opensslError("invalid Ed25519 private key"));
    Ed25519KeyPair kp{rawPublic(pkey.get()), rawPrivate(pkey.get())};
    if (kp.publicKey.empty() || kp.privateKey.empty()) return fail(opensslError("invalid Ed25519 private key"));
    return kp;
}

Result<Ed25519KeyPair> generateEd25519() {
    auto seed = randomBytes(32);
    if (!seed) return fail(seed.error());
    auto kp = ed25519FromSeed(*seed);
    // The pair holds its own copy of the seed by now; this one is wiped whether or not building
    // the pair succeeded.
    OPENSSL_cleanse(seed->data(), seed->size());
    return kp;
}

Result<Bytes> ed25519Sign(ByteView privateKey, ByteView message) {
    PKeyPtr pkey = privateKeyFromBytes(privateKey);
    if (!pkey) return fail("invalid Ed25519 private key");
    MdCtxPtr ctx(EVP_MD_CTX_new());
    Bytes sig(kEd25519SignatureSize);
    std::size_t len = sig.size();
    // Ed25519 hashes the message itself, so no digest is named and the whole message goes through
    // the one-shot call; OpenSSL offers no piecewise update for it. `len` goes in as the capacity
    // and comes back as the length written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
        return fail(opensslError("Ed25519 signing failed"));
    sig.resize(len);
    return sig;
}

// A malformed key, a wrong size and a signature that does not match all give plain false.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
    if (publicKey.size() != kEd25519PublicSize || signature.size() != kEd25519SignatureSize) return false;
    PKeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A rejected signature can leave entries in the queue, which a later opensslError or TLS call
    // on this thread would take for its own.
    ERR_clear_error();
    return ok;
}

std::array<std::uint8_t, 20> sha1(ByteView data) {
    std::array<std::uint8_t, 20> out{};
    SHA1(data.data(), data.size(), out.data());
    return out;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
    std::array<std::uint8_t, 32> out{};
    SHA256(data.data(), data.size(), out.data());
    return out;
}

struct Sha256Stream::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}
// Defined here because State is incomplete in the header and unique_ptr needs the full type to
// delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(ByteView data) {
    if (!data.empty()) EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
    // Restarts the context at once: update "a", finish, update "b", finish gives the digest of "b"
    // alone the second time.
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    return out;
}

std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView message) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    // An empty view may carry a null pointer, and HMAC_Init_ex reads a null key as "keep the
    // earlier one". A real address with length 0 stays an empty key.
    static const std::uint8_t empty = 0;
    HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
         message.data(), message.size(), out.data(), &len);
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    // Timing can therefore show that lengths differ, but not where two inputs of equal length do.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<Bytes> marshalPkcs8Ed25519(ByteView privateKey) {
    PKeyPtr pkey = privateKeyFromBytes(privateKey);
    if (!pkey) return fail("invalid Ed25519 private key");
    P8Ptr p8(EVP_PKEY2PKCS8(pkey.get()));
    if (!p8) return fail(opensslError("cannot encode PKCS #8 key"));
    unsigned char* buf = nullptr;
    // With a null `buf`, OpenSSL allocates the output and the caller must free it. It holds the
    // private key, hence the clearing free below.
    int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &buf);
    if (len <= 0) return fail(opensslError("cannot encode PKCS #8 key"));
    Bytes out(buf, buf + len);
    OPENSSL_clear_free(buf, static_cast<std::size_t>(len));
    return out;
}

Result<Pkcs8Key> parsePkcs8(ByteView der) {
    const unsigned char* p = der.data();
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    // The decoder moves `p` past what it read, so one extra byte after a valid key leaves `p`
    // short of the end and the input is refused.
    if (!p8 || p != der.data() + der.size()) return fail(opensslError("malformed PKCS #8 private key"));
    PKeyPtr pkey(EVP_PKCS82PKEY(p8.get()));
    if (!pkey) return fail(opensslError("unsupported PKCS #8 private key"));
    Pkcs8Key key;
    // A well-formed key of another type is no error: it returns with isEd25519 false and no key
    // bytes, leaving the decision to the caller.
    if (EVP_PKEY_get_id(pkey.get()) == EVP_PKEY_ED25519) {
        key.privateKey = rawPrivate(pkey.get());
        key.isEd25519 = key.privateKey.size() == kEd25519PrivateSize;
    }
    return key;
}

Certificate::~Certificate() { X509_free(static_cast<X509*>(x509_)); }

// Decodes the structure only; signature, dates and extensions are not checked here. Bytes after
// the certificate are refused, as in parsePkcs8.
Result<std::shared_ptr<const Certificate>> Certificate::parse(ByteView der) {
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x || p != der.data() + der.size()) return fail(opensslError("malformed X.509 certificate"));
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Certificate> cert(new Certificate());
    cert->der_.assign(der.begin(), der.end());
    // The key is borrowed from the certificate and must not be freed. One that is missing or of
    // another type leaves ed25519Key_ empty, and parsing still succeeds.
    if (EVP_PKEY* pkey = X509_get0_pubkey(x.get()); pkey && EVP_PKEY_get_id(pkey) == EVP_PKEY_ED25519)
        cert->ed25519Key_ = rawPublic(pkey);
    ERR_clear_error();
    // Ownership passes to `cert`, whose destructor frees it.
    cert->x509_ = x.release();
    return std::shared_ptr<const Certificate>(std::move(cert));
}

Result<Bytes> createSelfSignedCertificate(const CertificateRequest& req) {
    PKeyPtr pkey = privateKeyFromBytes(req.privateKey);
    if (!pkey) return fail("invalid Ed25519 private key");
    if (req.serial.size() > 16) return fail("certificate serial number is too long");
    X509Ptr x(X509_new());
    if (!x) return fail(opensslError("cannot create certificate"));
    auto bad = [] { return fail(opensslError("cannot create certificate")); };

    if (X509_set_version(x.get(), X509_VERSION_3) != 1) return bad();
    // The serial is read as an unsigned big-endian number, so the bytes 01 00 become 256, and is
    // written straight into the certificate's own serial field.
    BnPtr bn(BN_bin2bn(req.serial.data(), static_cast<int>(req.serial.size()), nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get()))) return bad();

    time_t nb = toTimeT(req.notBefore), na = toTimeT(req.notAfter);
    if (!X509_time_adj_ex(X509_getm_notBefore(x.get()), 0, 0, &nb) ||
        !X509_time_adj_ex(X509_getm_notAfter(x.get()), 0, 0, &na))
        return bad();

    NamePtr name(X509_NAME_new());
    auto addEntry = [&](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    if (!name || !addEntry("O", req.organization) || !addEntry("CN", req.commonName)) return bad();
    // Both setters copy the name, so NamePtr still frees its own.
    if (X509_set_subject_name(x.get(), name.get()) != 1 || X509_set_issuer_name(x.get(), name.get()) != 1) return bad();
    if (X509_set_pubkey(x.get(), pkey.get()) != 1) return bad();

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject, since it signs itself.
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    const std::pair<int, const char*> exts[] = {
        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        {NID_ext_key_usage, "serverAuth,clientAuth"},
        {NID_basic_constraints, "critical,CA:FALSE"},
    };
    // X509_add_ext stores a copy, so `ext` is freed on each pass. Everything must be in place
    // before X509_sign, because the signature covers all these fields.
    for (auto [nid, value] : exts) {
        ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        if (!ext || X509_add_ext(x.get(), ext.get(), -1) != 1) return bad();
    }
    // Ed25519 signs without a separate digest.
    if (X509_sign(x.get(), pkey.get(), nullptr) <= 0) return bad();

    unsigned char* buf = nullptr;
    int len = i2d_X509(x.get(), &buf);
    if (len <= 0) return bad();
    Bytes der(buf, buf + len);
    OPENSSL_free(buf);
    return der;
}

}  // namespace brindle::crypto
