// CPace on ristretto255 against the draft's published values, the abort cases, and the key
// confirmation both ways.
#include <gtest/gtest.h>

#include <string>

#include "core/base/encoding.h"
#include "core/pake/cpace.h"

namespace brindle::pake {
namespace {

// Turns pairs of hex digits into bytes, so "7e" gives 7 << 4 | 14 = 0x7e. Nothing is validated: a
// character that is not a hex digit yields a meaningless nibble, and an odd trailing digit is
// dropped because the loop needs i + 1 inside the text.
Bytes hex(std::string_view text) {
    Bytes out;
    // The | 0x20 folds upper case onto lower case, so 'E' and 'e' both give 14.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}
// Copies a view into an owning Bytes, so that EXPECT_EQ compares contents with what hex() returns.
Bytes bytes(ByteView b) { return Bytes(b.begin(), b.end()); }

// draft-irtf-cfrg-cpace, "Test vector for CPace using group ristretto255 and hash SHA-512" and its
// "Test case for scalar_mult with valid inputs" and "Invalid inputs for scalar_mult_vfy".
namespace vectors {
// This and the two associated data values are plain text and go through asBytes; the other
// constants here are hex digits and must go through hex().
constexpr std::string_view kPrs = "Password";
constexpr std::string_view kCi = "0b415f696e69746961746f720b425f726573706f6e646572";
constexpr std::string_view kSid = "7e4b4791d6a8ef019b936c79fb7f2c57";
constexpr std::string_view kGeneratorString =
    "11435061636552697374726574746f3235350850617373776f726464"
    "00000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000180b415f696e69746961746f"
    "720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f"
    "2c57";
constexpr std::string_view kG = "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56";
constexpr std::string_view kAda = "ADa";
constexpr std::string_view kYa = "da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08";
constexpr std::string_view kYaShare = "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157";
constexpr std::string_view kAdb = "ADb";
constexpr std::string_view kYb = "d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d";
constexpr std::string_view kYbShare = "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258";
constexpr std::string_view kK = "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f";
constexpr std::string_view kIskIr =
    "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd"
    "2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447";
constexpr std::string_view kS = "7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05";
constexpr std::string_view kX = "2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c";
constexpr std::string_view kSX = "7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e";
// Differs from kX in the first byte only, 2b instead of 2c, which is enough to stop it decoding to
// a group element.
constexpr std::string_view kInvalid = "2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c";
constexpr std::string_view kIdentity = "0000000000000000000000000000000000000000000000000000000000000000";
}  // namespace vectors

TEST(CpaceStrings, TheDraftsEncodings) {
    Bytes range128;
    for (int i = 0; i < 128; ++i) range128.push_back(static_cast<std::uint8_t>(i));
    // Drops the last element, leaving 0 to 126. The two ranges sit on either side of the point
    // where the length prefix grows to two bytes.
    const Bytes range127(range128.begin(), range128.end() - 1);
    EXPECT_EQ(prependLen({}), hex("00"));
    EXPECT_EQ(prependLen(asBytes("1234")), hex("0431323334"));
    Bytes want127 = hex("7f");
    want127.insert(want127.end(), range127.begin(), range127.end());
    EXPECT_EQ(prependLen(range127), want127);
    // The length is written seven bits at a time, low bits first, with the top bit set while more
    // follow: 128 has low bits 0, giving 0x80, then 1, giving 0x01.
    Bytes want128 = hex("8001");
    want128.insert(want128.end(), range128.begin(), range128.end());
    EXPECT_EQ(prependLen(range128), want128);
    // Each item carries its own prefix: 04 and "1234", 01 and "5", a lone 00 for the empty item,
    // 03 and "678". The empty item therefore still leaves a mark in the result.
    EXPECT_EQ(lvCat({asBytes("1234"), asBytes("5"), {}, asBytes("678")}), hex("043132333401350003363738"));
    EXPECT_EQ(generatorString(asBytes(vectors::kPrs), hex(vectors::kCi), hex(vectors::kSid)),
              hex(vectors::kGeneratorString));
}

TEST(Cpace, TheDraftsRistretto255Vectors) {
    using namespace vectors;
    const Bytes ci = hex(kCi), sid = hex(kSid);
    auto g = calculateGenerator(asBytes(kPrs), ci, sid);
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(bytes(*g), hex(kG));

    // Fixed scalars make the shares reproducible, so they can be compared with published values.
    auto a = Party::startWithScalar(Role::initiator, asBytes(kPrs), ci, sid, hex(kYa));
    auto b = Party::startWithScalar(Role::responder, asBytes(kPrs), ci, sid, hex(kYb));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(bytes(a->share()), hex(kYaShare));
    EXPECT_EQ(bytes(b->share()), hex(kYbShare));
    // Both directions must meet at the same point, since multiplying the generator by one scalar
    // and then the other gives the same result in either order.
    EXPECT_EQ(bytes(scalarMultVfy(hex(kYa), hex(kYbShare)).value()), hex(kK));
    EXPECT_EQ(bytes(scalarMultVfy(hex(kYb), hex(kYaShare)).value()), hex(kK));

    // Each side lists A's share and associated data first, whichever it is.
    auto iskA = a->finish(b->share(), asBytes(kAda), asBytes(kAdb));
    // The arguments are the peer's share, the caller's own data, then the peer's data, so the last
    // two swap places relative to the initiator's call.
    auto iskB = b->finish(a->share(), asBytes(kAdb), asBytes(kAda));
    ASSERT_TRUE(iskA && iskB);
    EXPECT_EQ(bytes(iskA->view()), hex(kIskIr));
    EXPECT_EQ(bytes(iskB->view()), hex(kIskIr));

    EXPECT_EQ(bytes(scalarMultVfy(hex(kS), hex(kX)).value()), hex(kSX));
}

// An invalid encoding and the identity end a run, wherever they come from.
TEST(Cpace, InvalidSharesAbortTheRun) {
    using namespace vectors;
    const Bytes ci = hex(kCi), sid = hex(kSid);
    auto a = Party::startWithScalar(Role::initiator, asBytes(kPrs), ci, sid, hex(kYa));
    ASSERT_TRUE(a);
    const Bytes nonCanonical = [] {  // the valid X with its top bit set
        Bytes x = hex(kX);
        // The encoding is little-endian, so byte 31 is the most significant; it goes from 0x1c to
        // 0x9c, which puts the value above the field prime.
        x[31] |= 0x80;
        return x;
    }();
    // The identity is a well-formed encoding, so decoding alone would let it through and it needs
    // its own check. The substr keeps 62 digits, which is 31 bytes, one short of a full share.
    for (const Bytes& bad : {hex(kInvalid), hex(kIdentity), nonCanonical, hex(kX.substr(0, 62)), Bytes{}}) {
        SCOPED_TRACE(hexUpper(bad));
        EXPECT_FALSE(scalarMultVfy(hex(kS), bad));
        EXPECT_FALSE(validShare(bad));
        EXPECT_FALSE(a->finish(bad, asBytes(kAda), asBytes(kAdb)));
    }
    // Guards against a validShare that refuses everything, which would pass the whole loop above.
    EXPECT_TRUE(validShare(hex(kX)));
}

// Both sides reach one key only from the same password, channel, session and associated data;
// each tag verifies as its sender's and as nothing else.
TEST(Cpace, ConfirmationHoldsOnlyWhenEveryInputAgrees) {
    // The defaults are the agreed inputs; each row below overrides at most one field, so a
    // mismatch can be pinned on that input alone.
    struct Side {
        std::string prs = "314159", ci = "channel", sid = "session-0123456789abcdef", adA = "A", adB = "B";
    };
    const struct {
        // Not just a label: the loop compares it with "all agree" to choose the expected outcome,
        // so renaming that row would turn its expectations round.
        const char* name;
        Side b;
    } cases[] = {
        {"all agree", {}},
        {"password", {.prs = "314158"}},
        {"channel", {.ci = "channel!"}},
        {"session", {.sid = "session-0123456789abcdeF"}},
        {"A's data", {.adA = "a"}},
        {"B's data", {.adB = "b"}},
    };
    const Side a;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pa = Party::start(Role::initiator, asBytes(a.prs), asBytes(a.ci), asBytes(a.sid));
        auto pb = Party::start(Role::responder, asBytes(c.b.prs), asBytes(c.b.ci), asBytes(c.b.sid));
        ASSERT_TRUE(pa && pb);
        // In the "all agree" row both sides work from identical inputs, so different shares there
        // show that each start picked its own scalar.
        EXPECT_NE(pa->share(), pb->share());
        auto iskA = pa->finish(pb->share(), asBytes(a.adA), asBytes(a.adB));
        auto iskB = pb->finish(pa->share(), asBytes(c.b.adB), asBytes(c.b.adA));
        // Disagreeing inputs are not an error at this stage. Both sides still finish, and the
        // mismatch shows only in the keys and tags compared below.
        ASSERT_TRUE(iskA && iskB);
        // Each side uses its own session id and its own result, as it would without sight of the
        // other's.
        const MacKey keyA = confirmationKey(asBytes(a.sid), *iskA);
        const MacKey keyB = confirmationKey(asBytes(c.b.sid), *iskB);
        const Tag tagA = confirmationTag(keyA, pa->share(), asBytes(a.adA));
        const Tag tagB = confirmationTag(keyB, pb->share(), asBytes(c.b.adB));
        const bool agree = std::string_view(c.name) == "all agree";
        EXPECT_EQ(bytes(iskA->view()) == bytes(iskB->view()), agree);
        // The verifier supplies its own idea of the sender's data: in the "A's data" row the tag
        // was made over "A" but is checked against "a".
        EXPECT_EQ(verifyConfirmation(keyB, pa->share(), asBytes(c.b.adA), tagA), agree);
        EXPECT_EQ(verifyConfirmation(keyA, pb->share(), asBytes(a.adB), tagB), agree);
        // A tag sent back to its sender, or cut short, never verifies.
        EXPECT_FALSE(verifyConfirmation(keyA, pb->share(), asBytes(a.adB), tagA));
        // Key, share and data are the ones that verify in the "all agree" row, so there the
        // missing bytes are the only reason to refuse; a comparison over just the supplied length
        // would accept this prefix.
        EXPECT_FALSE(verifyConfirmation(keyB, pa->share(), asBytes(c.b.adA), ByteView(tagA).first(32)));
    }
}

}  // namespace
}  // namespace brindle::pake
