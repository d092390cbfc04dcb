// The signed identity headers of relay requests, made by a PC and checked as a relay would.
#include <gtest/gtest.h>

#include <limits>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/relayauth/device_id.h"
#include "core/relayauth/signing.h"

namespace brindle::relayauth {
namespace {

using namespace std::chrono_literals;

// Each Key draws a fresh pair when it is constructed, so two of them in one test stand for two
// different identities. The ID is derived from the public key, which is what lets a relay tie the
// two together.
struct Key {
    crypto::Ed25519KeyPair pair = crypto::generateEd25519().value();
    std::string id() const { return DeviceID(pair.publicKey); }
};

// Fixed rather than read from the clock, so the timestamp header can be compared with a literal
// string.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'760'000'000)};

// The returned function holds its own copy of the headers, so later changes to `h` do not reach
// it. A missing name gives an empty list and a repeated one gives several values, which is how the
// verifier can tell both from a header sent once.
HeaderLookup lookup(const Headers& h) {
    return [h](std::string_view name) {
        auto it = h.find(std::string(name));
        return it == h.end() ? std::vector<std::string>{} : it->second;
    };
}

TEST(RelaySigning, HeadersCarryTheRoleTargetAndAVerifyingSignature) {
    Key me, host;
    // The role and the target are given with stray blanks and in the wrong case. The headers, and
    // the transcript rebuilt below, must hold the tidied forms, or the two ends would sign and
    // check different text.
    std::string target = "  " + asciiLower(host.id()) + " ";
    auto h = SignedHeaders(me.pair.privateKey, me.pair.publicKey, " Controller ", target, "/relay", kNow);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->at("X-Qel-Role"), std::vector<std::string>{"controller"});
    EXPECT_EQ(h->at("X-Qel-Device-Id"), std::vector<std::string>{me.id()});
    EXPECT_EQ(h->at("X-Qel-Target"), std::vector<std::string>{host.id()});
    EXPECT_EQ(h->at("X-Qel-Timestamp"), std::vector<std::string>{"1760000000"});
    EXPECT_EQ(h->at("X-Qel-Nonce").front().size(), 24u);
    // Unpadded base64 takes 43 characters for the 32 bytes of an Ed25519 public key, and 86 for
    // the 64 bytes of a signature.
    EXPECT_EQ(h->at("X-Qel-Public-Key").front().size(), 43u);
    EXPECT_EQ(h->at("X-Qel-Signature").front().size(), 86u);
    for (const auto& [name, values] : *h) EXPECT_EQ(canonicalHeaderName(name), name);

    // The signature verifies over the transcript rebuilt from the other headers and the path.
    auto rebuilt = RelayTranscript("controller", me.id(), host.id(), 1760000000, h->at("X-Qel-Nonce").front(), "/relay");
    EXPECT_TRUE(crypto::ed25519Verify(me.pair.publicKey, asBytes(rebuilt),
                                      base64UrlDecode(h->at("X-Qel-Signature").front()).value()));
    auto verified = VerifySignedHeaders(lookup(*h), "/relay", kNow + 30s, 300s);
    ASSERT_TRUE(verified) << verified.error().reason;
    EXPECT_EQ(verified->role, "controller");
    EXPECT_EQ(verified->deviceID, me.id());
    EXPECT_EQ(verified->target, host.id());

    // Two calls in the same second differ in nonce and signature.
    auto again = SignedHeaders(me.pair.privateKey, me.pair.publicKey, "controller", host.id(), "/relay", kNow).value();
    // Ed25519 is deterministic, and the role, IDs, second and path are equal in both calls, so
    // only a fresh nonce can make the signatures differ.
    EXPECT_NE(again.at("X-Qel-Nonce"), h->at("X-Qel-Nonce"));
    EXPECT_NE(again.at("X-Qel-Signature"), h->at("X-Qel-Signature"));
}

TEST(RelaySigning, AHostSignsAnEmptyTargetLine) {
    Key me;
    // The target here is not a valid ID, yet signing succeeds: a host's target is ignored, not
    // checked, and no header is sent for it.
    auto h = SignedHeaders(me.pair.privateKey, me.pair.publicKey, "host", "QEL-ANYTH-INGAT-ALLXXX", "/r", kNow).value();
    EXPECT_FALSE(h.contains("X-Qel-Target"));
    auto t = RelayTranscript("host", me.id(), "", 5, "nonce", "/r");
    // Six newlines separate seven fields. The empty target still takes up its line, which shows as
    // two newlines in a row, and the path comes last with no newline after it.
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 6);
    EXPECT_NE(t.find("\n\n"), std::string::npos);
    EXPECT_EQ(t.back(), 'r');
    EXPECT_TRUE(VerifySignedHeaders(lookup(h), "/r", kNow, 300s));
}

// Several arguments are wrong at once in the first two calls, and the message shows which check
// comes first: the role, then the target, then the path.
TEST(RelaySigning, RefusesBadRolesTargetsAndPathsInThatOrder) {
    Key me;
    auto sign = [&](std::string role, std::string target, std::string path) {
        auto h = SignedHeaders(me.pair.privateKey, me.pair.publicKey, role, target, path, kNow);
        return h ? std::string() : h.error().message();
    };
    EXPECT_EQ(sign("viewer", "bad", ""), "relay role must be host or controller");
    EXPECT_EQ(sign("controller", "QEL-1", ""), "controller relay request requires a valid target computer ID");
    EXPECT_EQ(sign("controller", me.id(), "relay"), "invalid relay path");
    EXPECT_EQ(sign("host", "", ""), "invalid relay path");
    // The transcript separates its fields by newlines, so a path holding one could be read as two
    // fields.
    EXPECT_EQ(sign("host", "", "/a\nb"), "invalid relay path");
}

// Signs one good set of headers, then spoils a copy in one way per case and expects the refusal
// that belongs to that fault.
TEST(RelaySigning, TheRelayRefusesWhatDoesNotHold) {
    Key me, other, host;
    const Headers good =
        SignedHeaders(me.pair.privateKey, me.pair.publicKey, "controller", host.id(), "/relay", kNow).value();
    struct Case {
        const char* name;
        std::function<void(Headers&)> change;
        std::string path;
        // Added to the signing time to give the relay's clock. With a window of 300 s, 301 s is
        // the first whole second that is too late.
        std::chrono::seconds late;
        Refusal want;
    };
    // Another's key is reported as foreign and not as a bad signature, because it does not match
    // the device ID. The path is not among the headers, so that case only changes what the
    // verifier is told. A timestamp with a leading zero is the same number but is refused for its
    // form.
    const Case cases[] = {
        {"missing signature", [](Headers& h) { h.erase("X-Qel-Signature"); }, "/relay", 0s, Refusal::malformed},
        {"repeated role", [](Headers& h) { h["X-Qel-Role"].push_back("host"); }, "/relay", 0s, Refusal::malformed},
        {"unknown role", [](Headers& h) { h["X-Qel-Role"] = {"admin"}; }, "/relay", 0s, Refusal::badRole},
        {"no target", [](Headers& h) { h.erase("X-Qel-Target"); }, "/relay", 0s, Refusal::badTarget},
        {"another's key",
         [&](Headers& h) { h["X-Qel-Public-Key"] = {base64UrlEncode(other.pair.publicKey)}; }, "/relay", 0s,
         Refusal::foreignKey},
        {"another path", [](Headers&) {}, "/other", 0s, Refusal::badSignature},
        {"changed target", [&](Headers& h) { h["X-Qel-Target"] = {other.id()}; }, "/relay", 0s, Refusal::badSignature},
        {"changed timestamp", [](Headers& h) { h["X-Qel-Timestamp"] = {"1760000001"}; }, "/relay", 0s,
         Refusal::badSignature},
        {"leading zero", [](Headers& h) { h["X-Qel-Timestamp"] = {"01760000000"}; }, "/relay", 0s, Refusal::malformed},
        {"stale", [](Headers&) {}, "/relay", 301s, Refusal::staleTimestamp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers h = good;
        c.change(h);
        auto r = VerifySignedHeaders(lookup(h), c.path, kNow + c.late, 300s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().refusal, c.want) << r.error().reason;
    }
    // Here the relay's clock is 300 s behind the signer's, so the window also reaches that far
    // into the future.
    EXPECT_TRUE(VerifySignedHeaders(lookup(good), "/relay", kNow - 300s, 300s)) << "the window's edge counts";
}

// Timestamps at the ends of the number range, properly signed, are outside any window.
TEST(RelaySigning, ExtremeTimestampsAreStaleNotWrappedAround) {
    Key me, host;
    // Subtracting the smallest or largest 64-bit value from the current time can overflow, and a
    // wrapped difference might land inside the window.
    for (std::int64_t ts : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                            std::int64_t{-1}}) {
        SCOPED_TRACE(ts);
        Headers h = SignedHeaders(me.pair.privateKey, me.pair.publicKey, "controller", host.id(), "/relay", kNow).value();
        const std::string nonce = h["X-Qel-Nonce"][0];
        h["X-Qel-Timestamp"] = {std::to_string(ts)};
        // Signed again over the replaced timestamp and the same nonce, so the signature holds and
        // only the age is left as a reason to refuse.
        auto sig = crypto::ed25519Sign(me.pair.privateKey,
                                       asBytes(RelayTranscript("controller", me.id(), host.id(), ts, nonce, "/relay")));
        h["X-Qel-Signature"] = {base64UrlEncode(sig.value())};
        auto r = VerifySignedHeaders(lookup(h), "/relay", kNow, 300s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().refusal, Refusal::staleTimestamp) << r.error().reason;
    }
}

// The first letter of each hyphenated word becomes a capital and the rest small, so "ID" turns
// into "Id". A name with a space is not a valid header name and comes back unchanged.
TEST(HeaderNames, CanonicalFormCapitalisesEachWord) {
    EXPECT_EQ(canonicalHeaderName("X-QEL-Role"), "X-Qel-Role");
    EXPECT_EQ(canonicalHeaderName("sec-websocket-key"), "Sec-Websocket-Key");
    EXPECT_EQ(canonicalHeaderName("X-QEL-Device-ID"), "X-Qel-Device-Id");
    EXPECT_EQ(canonicalHeaderName("bad name"), "bad name");
}

}  // namespace
}  // namespace brindle::relayauth
