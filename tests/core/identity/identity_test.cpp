#include "core/identity/identity.h"

#include <gtest/gtest.h>

#include "core/identity/pake_pairing.h"

#include "core/base/encoding.h"
#include "core/crypto/crypto.h"
#include "core/relayauth/device_id.h"

namespace brindle {
namespace {

using namespace brindle::identity;
using namespace brindle::relayauth;

using relayauth::DeviceID;
using relayauth::NormalizeDeviceID;
using relayauth::ValidDeviceID;

TEST(DeviceId, ZeroKeyVector) {
    Bytes zero(32, 0);
    EXPECT_EQ(relayauth::DeviceID(zero), "QEL-MZUHV-LPYMK-6XO3EP");
    EXPECT_EQ(DeviceID(zero), relayauth::DeviceID(zero));
    EXPECT_EQ(base64UrlEncode(zero), std::string(43, 'A'));
    EXPECT_TRUE(ValidDeviceID("  qel-mzuhv-lpymk-6xo3ep\t"));
    EXPECT_EQ(NormalizeDeviceID(" qel-mzuhv-lpymk-6xo3ep "), "QEL-MZUHV-LPYMK-6XO3EP");
}

TEST(DeviceId, ValidationTable) {
    const std::pair<const char*, bool> cases[] = {
        {"QEL-MZUHV-LPYMK-6XO3EP", true},
        {"QEL-ABCDE-FGHIJ-234567", true},
        {"QEL-MZUHV-LPYMK-6XO3E0", false},   // 0
        {"QEL-MZUHV-LPYMK-6XO3E1", false},   // 1
        {"QEL-MZUHV-LPYMK-6XO3E8", false},   // 8
        {"QEL-MZUHV-LPYMK-6XO3E9", false},   // 9
        {"QEL-MZUHV-LPYMK-6XO3E", false},    // 21 characters
        {"QEL-MZUHV-LPYMK-6XO3EPA", false},  // 23 characters
        {"QEL-MZUH-VLPYMK-6XO3EP", false},   // dash moved
        {"QEL-MZUHVL-PYMK-6XO3EP", false},
        {"QEX-MZUHV-LPYMK-6XO3EP", false},   // other prefix
        {"QELXMZUHV-LPYMK-6XO3EP", false},
        {"QEL-MZUHV-LPYMK-6XO3\xC3\x89", false},  // non-ASCII
        {"", false},
    };
    for (auto [id, valid] : cases) EXPECT_EQ(ValidDeviceID(id), valid) << id;
}

TEST(Fingerprint, AbcVector) {
    EXPECT_EQ(fingerprintDER(asBytes("abc")),
              "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
}

TEST(PairCode, FromFourBytesAndRandom) {
    EXPECT_EQ(pairCodeFromBytes(Bytes{0, 0, 0, 7}), "000007");
    EXPECT_EQ(pairCodeFromBytes(Bytes{0xff, 0xff, 0xff, 0xff}), "967295");
    auto code = randomPairCode().value();
    EXPECT_TRUE(validPairCode(code)) << code;
    EXPECT_EQ(randomNonce().value().size(), 43u);
}

TEST(PairCode, NormalizeAndValidate) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"123456", "123456", true},       {"123-456", "123456", true},   {"123 456", "123456", true},
        {" 123\t456\r\n", "123456", true}, {"12345", "12345", false},      {"1234567", "1234567", false},
        {"12a456", "12a456", false},       {"--12-34-56--", "123456", true},
    };
    for (auto [in, norm, valid] : cases) {
        EXPECT_EQ(normalizePairCode(in), norm) << in;
        EXPECT_EQ(validPairCode(in), valid) << in;
    }
}

struct Keys {
    crypto::Ed25519KeyPair host = crypto::generateEd25519().value();
    crypto::Ed25519KeyPair client = crypto::generateEd25519().value();
    std::string nonce = randomNonce().value();
};

TEST(Transcript, LayoutIsTagRoleNonceHostClient) {
    Bytes zero(32, 0), ones(32, 0xff);
    EXPECT_EQ(toString(transcript("client", "NONCE", zero, ones)),
              "qel-remote-test-v1|client|NONCE|" + std::string(43, 'A') + "|" + base64UrlEncode(ones));
}

TEST(Transcript, SignatureBindsRoleNonceAndKeys) {
    Keys k;
    auto sig = signTranscript(k.client.privateKey, "client", k.nonce, k.host.publicKey, k.client.publicKey).value();
    EXPECT_EQ(sig.size(), 86u);
    EXPECT_TRUE(verifyTranscript(k.client.publicKey, sig, "client", k.nonce, k.host.publicKey, k.client.publicKey));
    EXPECT_FALSE(verifyTranscript(k.client.publicKey, sig, "server", k.nonce, k.host.publicKey, k.client.publicKey));
    auto otherNonce = randomNonce().value();
    EXPECT_FALSE(verifyTranscript(k.client.publicKey, sig, "client", otherNonce, k.host.publicKey, k.client.publicKey));
    EXPECT_FALSE(verifyTranscript(k.host.publicKey, sig, "client", k.nonce, k.host.publicKey, k.client.publicKey));

    // Every single-character change fails, including the last character whose low bits are unused.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t pos : {std::size_t{0}, std::size_t{40}, sig.size() - 1}) {
        for (char c : alphabet) {
            if (c == sig[pos]) continue;
            std::string bad = sig;
            bad[pos] = c;
            EXPECT_FALSE(verifyTranscript(k.client.publicKey, bad, "client", k.nonce, k.host.publicKey,
                                          k.client.publicKey))
                << pos << " " << c;
        }
    }
    EXPECT_FALSE(verifyTranscript(k.client.publicKey, sig + "=", "client", k.nonce, k.host.publicKey, k.client.publicKey));
    EXPECT_FALSE(verifyTranscript(k.client.publicKey, sig.substr(0, 85) + "=", "client", k.nonce, k.host.publicKey,
                                  k.client.publicKey));
    EXPECT_FALSE(verifyTranscript(k.client.publicKey, "", "client", k.nonce, k.host.publicKey, k.client.publicKey));
}

TEST(PairingProof, KeyedWithTheNormalizedCodeAndBoundToRole) {
    Keys k;
    auto proof = pairingProof("123456", "client", k.nonce, k.host.publicKey, k.client.publicKey);
    EXPECT_EQ(proof.size(), 43u);
    EXPECT_EQ(pairingProof("123-456", "client", k.nonce, k.host.publicKey, k.client.publicKey), proof);
    EXPECT_EQ(pairingProof(" 123 456 ", "client", k.nonce, k.host.publicKey, k.client.publicKey), proof);
    EXPECT_TRUE(verifyPairingProof("123 456", proof, "client", k.nonce, k.host.publicKey, k.client.publicKey));
    EXPECT_FALSE(verifyPairingProof("123456", proof, "server", k.nonce, k.host.publicKey, k.client.publicKey));
    EXPECT_FALSE(verifyPairingProof("123457", proof, "client", k.nonce, k.host.publicKey, k.client.publicKey));
    EXPECT_FALSE(verifyPairingProof("123456", proof, "client", k.nonce, k.client.publicKey, k.host.publicKey));
    EXPECT_FALSE(verifyPairingProof("123456", proof + "A", "client", k.nonce, k.host.publicKey, k.client.publicKey));
    std::string tweaked = proof;
    tweaked.back() = tweaked.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verifyPairingProof("123456", tweaked, "client", k.nonce, k.host.publicKey, k.client.publicKey));
    // HMAC-SHA-256 keyed with the six digits over the "pair-client" transcript.
    auto mac = crypto::hmacSha256(asBytes("123456"),
                                  transcript("pair-client", k.nonce, k.host.publicKey, k.client.publicKey));
    EXPECT_EQ(proof, base64UrlEncode(mac));
}

// The PAKE's inputs are the connection's: each differing input on the host's side keeps both
// confirmations from verifying, so neither side is proved to a peer on another channel.
TEST(PakePairing, ConfirmsBothWaysOnlyForTheSameCodeOnTheSameChannel) {
    Keys k;
    const Bytes binding(kPakeChannelBindingSize, 0x5a);
    Keys other;
    struct Inputs {
        std::string code = "123456";
        std::string tag = "qel-remote-test-v2";
        Bytes binding;
        std::string nonce;
        Bytes hostKey, clientKey;
    };
    const Inputs ctrl{.binding = binding, .nonce = k.nonce, .hostKey = k.host.publicKey, .clientKey = k.client.publicKey};
    auto with = [&](auto change) {
        Inputs i = ctrl;
        change(i);
        return i;
    };
    const struct {
        const char* name;
        Inputs host;
        bool agree;
    } cases[] = {
        {"the same", ctrl, true},
        {"the code as typed", with([](Inputs& i) { i.code = " 123-456 "; }), true},
        {"another code", with([](Inputs& i) { i.code = "123457"; }), false},
        {"another TLS session", with([](Inputs& i) { i.binding.back() ^= 1; }), false},
        {"another nonce", with([&](Inputs& i) { i.nonce = other.nonce; }), false},
        {"another tag", with([](Inputs& i) { i.tag = "qel-remote-test-v1"; }), false},
        {"another host key", with([&](Inputs& i) { i.hostKey = other.host.publicKey; }), false},
        {"another controller key", with([&](Inputs& i) { i.clientKey = other.client.publicKey; }), false},
    };
    auto begin = [](PairingSide side, const Inputs& i) {
        return PakePairing::begin(side, i.code, i.tag, i.binding, i.nonce, i.hostKey, i.clientKey);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = begin(PairingSide::controller, ctrl);
        auto host = begin(PairingSide::host, c.host);
        ASSERT_TRUE(controller && host);
        EXPECT_EQ(controller->proof(), "") << "nothing to confirm before the peer's share";
        EXPECT_FALSE(controller->verifyPeerProof(host->proof()));
        ASSERT_TRUE(host->receive(controller->share()));
        ASSERT_TRUE(controller->receive(host->share()));
        EXPECT_EQ(controller->verifyPeerProof(host->proof()), c.agree);
        EXPECT_EQ(host->verifyPeerProof(controller->proof()), c.agree);
        // A side's own confirmation sent back to it proves nothing.
        EXPECT_FALSE(host->verifyPeerProof(host->proof()));
        EXPECT_FALSE(controller->verifyPeerProof(""));
    }
    // The inputs as documented: CI names the controller first, AD is the role's transcript.
    EXPECT_EQ(pakeChannelIdentifier(ctrl.tag, k.host.publicKey, k.client.publicKey),
              pake::lvCat({asBytes(ctrl.tag), k.client.publicKey, k.host.publicKey}));
    EXPECT_EQ(pakeAssociatedData(PairingSide::host, ctrl.tag, k.nonce, k.host.publicKey, k.client.publicKey),
              transcript("pake-server", k.nonce, k.host.publicKey, k.client.publicKey, ctrl.tag));
}

TEST(PakePairing, RefusesWhatCannotBeAShareOrARun) {
    Keys k;
    const Bytes binding(kPakeChannelBindingSize, 1);
    auto begin = [&](std::string_view code, ByteView b) {
        return PakePairing::begin(PairingSide::controller, code, "qel-remote-test-v2", b, k.nonce, k.host.publicKey,
                                  k.client.publicKey);
    };
    EXPECT_FALSE(begin("12345", binding));
    EXPECT_FALSE(begin("12345a", binding));
    EXPECT_FALSE(begin("123456", Bytes(31, 1)));
    EXPECT_FALSE(begin("123456", {}));
    auto run = begin("123456", binding);
    ASSERT_TRUE(run);
    EXPECT_TRUE(validPakeShare(run->share()));
    Bytes topBit = base64UrlDecode(run->share()).value();
    topBit[31] |= 0x80;
    for (const std::string& bad : {std::string(), std::string(43, 'A'), base64UrlEncode(topBit), run->share() + "A",
                                   run->share().substr(1), std::string("not base64!")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(validPakeShare(bad));
        EXPECT_FALSE(run->receive(bad));
    }
}

TEST(PublicKeyText, DecodesOnly32Bytes) {
    EXPECT_EQ(decodePublicKey(std::string(43, 'A')).value(), Bytes(32, 0));
    EXPECT_EQ(decodePublicKey(base64UrlEncode(Bytes(31, 1))).error().message(), "invalid Ed25519 public key length");
    EXPECT_EQ(decodePublicKey(base64UrlEncode(Bytes(33, 1))).error().message(), "invalid Ed25519 public key length");
    EXPECT_FALSE(decodePublicKey(std::string(42, 'A') + "=").has_value());
}

}  // namespace
}  // namespace brindle
