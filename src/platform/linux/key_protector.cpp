// Per-user protection of the private key: AES-256-GCM under a 32-byte key file that only this
// user can read, mixed with the machine ID and the user ID, so a configuration copied to
// another account or machine cannot be unlocked. A missing key file is a failure on unlock,
// never a reason to make a new key.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "platform/key_protection.h"

namespace brindle::platform {
namespace fs = std::filesystem;
namespace {

// Leads every sealed blob and is also fed to GCM as associated data, so the tag covers it.
// Changing it makes blobs already stored fail the prefix check in unprotect().
constexpr std::string_view kMagic = "QELP\x01";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

// A variable that is set but empty counts as unset. With neither one set the path is empty, which
// userKey() turns into an error rather than using the working directory.
fs::path defaultKeyDirectory() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return fs::path(d) / "Corvanel" / "Brindle Test";
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h) / ".local" / "share" / "Corvanel" / "Brindle Test";
    return {};
}

std::string machineID() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    std::getline(in, id);
    return std::string(trimSpace(id));
}

// A sealed blob is magic, nonce, ciphertext and tag, in that order. Both directions derive the
// same AES key through userKey() and run crypt(), so layout and key context must change together
// or not at all.
class FileKeyProtector final : public config::KeyProtector {
public:
    explicit FileKeyProtector(fs::path dir) : dir_(std::move(dir)) {}

    Result<Bytes> protect(ByteView data) const override {
        if (data.empty()) return fail("cannot protect empty data");
        auto key = userKey(true);
        if (!key) return fail(key.error());
        // The derived key is the same on every call, and GCM breaks down if a nonce repeats under
        // one key, so each blob gets a new random one.
        auto nonce = crypto::randomBytes(kNonceSize);
        if (!nonce) return fail(nonce.error());
        Bytes out(kMagic.begin(), kMagic.end());
        out.insert(out.end(), nonce->begin(), nonce->end());
        std::size_t head = out.size();
        // Sized once, before pointers into the buffer are taken. GCM does not pad: 100 bytes of
        // data give head 17, ciphertext up to 117 and a total of 133.
        out.resize(head + data.size() + kTagSize);
        if (!crypt(true, *key, *nonce, data, out.data() + head, out.data() + head + data.size()))
            return fail("key protection failed");
        return out;
    }

    Result<Bytes> unprotect(ByteView data) const override {
        if (data.empty()) return fail("cannot unprotect empty data");
        // The length test comes first so that the compare and the subspans below stay in range;
        // the minimum is 5 + 12 + 16 = 33 bytes.
        if (data.size() < kMagic.size() + kNonceSize + kTagSize ||
            !std::equal(kMagic.begin(), kMagic.end(), data.begin()))
            return fail("protected data is not in a known form");
        auto key = userKey(false);
        if (!key) return fail(key.error());
        ByteView nonce = data.subspan(kMagic.size(), kNonceSize);
        ByteView body = data.subspan(kMagic.size() + kNonceSize);
        ByteView cipher = body.first(body.size() - kTagSize);
        Bytes plain(cipher.size());
        // The cast is needed because crypt() has one tag pointer for both directions; when
        // decrypting it only reads the tag. On a mismatch the decrypted bytes are dropped, not
        // returned.
        if (!crypt(false, *key, nonce, cipher, plain.data(), const_cast<std::uint8_t*>(body.data() + cipher.size())))
            return fail("key unprotection failed");
        return plain;
    }

private:
    // The AES key: HMAC of the user's key file over the machine and user identity.
    Result<Bytes> userKey(bool createIfMissing) const {
        if (dir_.empty()) return fail("no per-user folder for the key file");
        fs::path file = dir_ / "device-key.bin";
        auto secret = readKeyFile(file);
        // Only a missing file leads to a new key. One that is present but unusable stays an error,
        // because replacing it would make everything sealed under it unreadable.
        if (!secret && createIfMissing && secret.error().code() == ErrorCode::notFound) secret = createKeyFile(file);
        if (!secret) return fail(secret.error());
        // The exact text is part of the key: altering the prefix, the separators or the order
        // locks out existing blobs. User 1000 gives a context ending in "|1000".
        std::string context = "corvanel-brindle-key-protection|" + machineID() + "|" + std::to_string(::getuid());
        auto mac = crypto::hmacSha256(*secret, asBytes(context));
        OPENSSL_cleanse(secret->data(), secret->size());
        return Bytes(mac.begin(), mac.end());
    }

    static Result<Bytes> readKeyFile(const fs::path& file) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // ENOENT alone maps to notFound, the code userKey() takes as leave to create the file.
            if (errno == ENOENT) return fail("per-user key file is missing", ErrorCode::notFound);
            return fail("cannot read the per-user key file: " + std::string(std::strerror(errno)));
        }
        struct stat st {};
        Bytes key(kKeySize);
        // Stays -1 when a check below fails, so one comparison covers a failed fstat, a wrong
        // owner, type or size, and a short read.
        ssize_t n = -1;
        // Checked on the open descriptor, not the path, so the file examined is the file read.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && S_ISREG(st.st_mode) && st.st_size == kKeySize)
            n = ::read(fd, key.data(), key.size());
        ::close(fd);
        if (n != static_cast<ssize_t>(kKeySize)) return fail("per-user key file is not usable");
        return key;
    }

    static Result<Bytes> createKeyFile(const fs::path& file) {
        std::error_code ec;
        fs::path partial;
        // Walks down from the root and sets mode 0700 only on folders it had to make; existing
        // ones keep their mode.
        for (const auto& part : file.parent_path()) {
            partial /= part;
            if (fs::exists(partial, ec)) continue;
            fs::create_directory(partial, ec);
            ::chmod(partial.c_str(), 0700);
        }
        auto key = crypto::randomBytes(kKeySize);
        if (!key) return fail(key.error());
        // O_EXCL lets just one of several racing processes create the file; the others get EEXIST.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // Another process may have created it meanwhile; use theirs.
            if (errno == EEXIST) return readKeyFile(file);
            return fail("cannot create the per-user key file: " + std::string(std::strerror(errno)));
        }
        // Flushed to disk before the key is used, since data sealed under a key lost in a power
        // cut could never be opened.
        bool ok = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) && ::fsync(fd) == 0;
        ::close(fd);
        // A partial file must go, or readKeyFile() would reject its size on every later call.
        if (!ok) {
            ::unlink(file.c_str());
            return fail("cannot write the per-user key file");
        }
        return key;
    }

    static bool crypt(bool encrypt, ByteView key, ByteView nonce, ByteView in, std::uint8_t* out, std::uint8_t* tag) {
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        if (!ctx) return false;
        int len = 0;
        auto aad = asBytes(kMagic);
        // The order matters: the cipher first, then the nonce length, then key and nonce. The
        // update with a null output adds associated data and produces no ciphertext.
        bool ok = EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
                  EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
        if (ok && !in.empty())
            ok = EVP_CipherUpdate(ctx.get(), out, &len, in.data(), static_cast<int>(in.size())) == 1;
        // Decryption needs the expected tag before the final call, which does the comparison;
        // encryption has a tag to fetch only after it.
        if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
        if (ok) ok = EVP_CipherFinal_ex(ctx.get(), out + in.size(), &len) == 1;
        if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
        return ok;
    }

    fs::path dir_;
};

}  // namespace

std::unique_ptr<config::KeyProtector> makeKeyProtector(const fs::path& keyDirectory) {
    return std::make_unique<FileKeyProtector>(keyDirectory.empty() ? defaultKeyDirectory() : keyDirectory);
}

}  // namespace brindle::platform
