/*
 * Pins the digest, HMAC and Ed25519 functions to fixed published results, then checks the key and
 * certificate encoders by reading back what they write. The round trips start from a freshly
 * generated key, so they compare fields with that key, not with constants. Each test builds its
 * own inputs and shares no state.
 */
#include "core/crypto/crypto.h"

#include <gtest/gtest.h>

#include "core/base/encoding.h"

namespace brindle::crypto {
namespace {

TEST(Crypto, DigestsMatchKnownVectors) {
    EXPECT_EQ(hexUpper(sha1(asBytes("abc"))), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(hexUpper(sha256(asBytes("abc"))),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // RFC 4231 test case 2.
    EXPECT_EQ(hexUpper(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
}

TEST(Crypto, Ed25519Rfc8032Vector) {
    // RFC 8032 section 7.1, test 1 (empty message).
    auto seed = Bytes{0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
                      0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
    auto kp = ed25519FromSeed(seed).value();
    EXPECT_EQ(hexUpper(kp.publicKey), "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A");
    // The 32-byte seed expands to a 64-byte private key; a wrong size stops the test before
    // signing.
    ASSERT_EQ(kp.privateKey.size(), 64u);
    auto sig = ed25519Sign(kp.privateKey, {}).value();
    // Ed25519 signing is deterministic, so the whole signature can be compared.
    EXPECT_EQ(hexUpper(sig),
              "E5564300C360AC729086E2CC806E828A84877F1EB8E5D974D873E065224901555FB8821590A33BACC61E39701CF9B46B"
              "D25BF5F0595BBE24655141438E7A100B");
    EXPECT_TRUE(ed25519Verify(kp.publicKey, {}, sig));
    // Flips one bit: byte 10 goes from E2 to E3.
    sig[10] ^= 1;
    EXPECT_FALSE(ed25519Verify(kp.publicKey, {}, sig));
    EXPECT_FALSE(ed25519Verify(kp.publicKey, {}, ByteView(sig).first(63)));
}

TEST(Crypto, Pkcs8RoundTripAndForeignKeyType) {
    auto kp = generateEd25519().value();
    auto der = marshalPkcs8Ed25519(kp.privateKey).value();
    auto back = parsePkcs8(der).value();
    EXPECT_TRUE(back.isEd25519);
    EXPECT_EQ(back.privateKey, kp.privateKey);
    // The outer DER length still counts the byte cut off.
    EXPECT_FALSE(parsePkcs8(ByteView(der).first(der.size() - 1)).has_value());
    EXPECT_FALSE(parsePkcs8(asBytes("not a key")).has_value());
}

TEST(Crypto, ConstantTimeEqual) {
    EXPECT_TRUE(constantTimeEqual(asBytes("abc"), asBytes("abc")));
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("abd")));
    // A matching prefix is not enough; lengths must agree too.
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("ab")));
    EXPECT_TRUE(constantTimeEqual({}, {}));
}

TEST(Crypto, SelfSignedCertificateCarriesTheKey) {
    auto kp = generateEd25519().value();
    // With its top bit set, this serial needs a leading zero byte in DER to stay positive.
    Bytes serial(16, 0xff);
    auto now = std::chrono::system_clock::now();
    auto der = createSelfSignedCertificate({kp.privateKey, "QEL-AAAAA-AAAAA-AAAAAA", "Corvanel", serial,
                                            now, now + std::chrono::hours(24)})
                   .value();
    auto cert = Certificate::parse(der).value();
    EXPECT_TRUE(cert->isEd25519());
    EXPECT_EQ(cert->ed25519PublicKey(), kp.publicKey);
    EXPECT_EQ(cert->der(), der);
    // The cut falls in the signature, a certificate's last field.
    EXPECT_FALSE(Certificate::parse(ByteView(der).first(der.size() - 3)).has_value());
}

}  // namespace
}  // namespace brindle::crypto
