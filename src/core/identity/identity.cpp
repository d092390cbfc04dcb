#include "core/identity/identity.h"

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/relayauth/device_id.h"

namespace brindle::identity {

Result<std::string> randomNonce() {
    auto b = crypto::randomBytes(32);
    if (!b) return fail(b.error());
    return base64UrlEncode(*b);
}

// Needs at least four bytes. For example 00 0F 42 41 is 1,000,001, which leaves 1 and gives
// "000001".
std::string pairCodeFromBytes(ByteView four) {
    std::uint32_t v = (std::uint32_t(four[0]) << 24) | (std::uint32_t(four[1]) << 16) |
                      (std::uint32_t(four[2]) << 8) | std::uint32_t(four[3]);
    std::string s = std::to_string(v % 1000000);
    // The remainder is at most 999,999, so it has one to six digits and the subtraction cannot
    // wrap.
    return std::string(6 - s.size(), '0') + s;
}

Result<std::string> randomPairCode() {
    auto b = crypto::randomBytes(4);
    if (!b) return fail(b.error());
    return pairCodeFromBytes(*b);
}

std::string fingerprintDER(ByteView der) {
    auto h = crypto::sha256(der);
    return hexUpper(h, ":");
}

Bytes transcript(std::string_view role, std::string_view nonce, ByteView hostKey, ByteView clientKey,
                 std::string_view tag) {
    std::string t;
    t.reserve(tag.size() + role.size() + nonce.size() + 96);
    t.append(tag).append("|").append(role).append("|").append(nonce).append("|");
    t.append(base64UrlEncode(hostKey)).append("|").append(base64UrlEncode(clientKey));
    return toBytes(t);
}

Result<std::string> signTranscript(ByteView privateKey, std::string_view role, std::string_view nonce,
                                   ByteView hostKey, ByteView clientKey, std::string_view tag) {
    auto sig = crypto::ed25519Sign(privateKey, transcript(role, nonce, hostKey, clientKey, tag));
    if (!sig) return fail(sig.error());
    return base64UrlEncode(*sig);
}

bool verifyTranscript(ByteView publicKey, std::string_view signature, std::string_view role,
                      std::string_view nonce, ByteView hostKey, ByteView clientKey, std::string_view tag) {
    auto sig = base64UrlDecode(signature);
    if (!sig || sig->size() != crypto::kEd25519SignatureSize) return false;
    return crypto::ed25519Verify(publicKey, transcript(role, nonce, hostKey, clientKey, tag), *sig);
}

std::string pairingProof(std::string_view code, std::string_view role, std::string_view nonce,
                         ByteView hostKey, ByteView clientKey, std::string_view tag) {
    std::string key = normalizePairCode(code);
    std::string pairRole = "pair-" + std::string(role);
    auto mac = crypto::hmacSha256(asBytes(key), transcript(pairRole, nonce, hostKey, clientKey, tag));
    return base64UrlEncode(mac);
}

bool verifyPairingProof(std::string_view code, std::string_view proof, std::string_view role,
                        std::string_view nonce, ByteView hostKey, ByteView clientKey, std::string_view tag) {
    auto expected = base64UrlDecode(pairingProof(code, role, nonce, hostKey, clientKey, tag));
    auto given = base64UrlDecode(proof);
    if (!expected || !given || expected->size() != given->size()) return false;
    return crypto::constantTimeEqual(*expected, *given);
}

std::string normalizePairCode(std::string_view text) {
    std::string out;
    // Removes separators inside the code too; other characters stay, so that validPairCode can
    // still reject them.
    for (char c : trimSpace(text))
        if (c != '-' && c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

bool validPairCode(std::string_view text) {
    std::string code = normalizePairCode(text);
    if (code.size() != 6) return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    return true;
}

Result<Bytes> decodePublicKey(std::string_view text) {
    auto key = base64UrlDecode(text);
    if (!key) return fail(key.error());
    if (key->size() != crypto::kEd25519PublicSize) return fail("invalid Ed25519 public key length");
    return key;
}

}  // namespace brindle::identity
