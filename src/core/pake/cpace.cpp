/*
 * Runs one side of a password-authenticated key exchange on libsodium's ristretto255 and SHA-512.
 * A Party hashes the password, context and session id to a generator, multiplies it by a secret
 * scalar to get the share it sends, and finish() turns the peer's share into the session key.
 * finish() also succeeds when the passwords differ, giving each side another key, so only the
 * confirmation tags computed from that key show whether they matched. Buffers that held the
 * password or K are wiped as soon as they are hashed.
 */
#include "core/pake/cpace.h"

#include <sodium.h>

#include <algorithm>

namespace brindle::pake {

namespace {

// libsodium picks its implementations and seeds its generator once; safe from any thread.
Status ready() {
    // sodium_init() returns 1 when the library was already set up, so anything not negative is
    // success. The outcome is kept: after a failure each later call fails too, without another
    // try.
    static const bool started = sodium_init() >= 0;
    if (!started) return fail("pake: libsodium could not start");
    return ok();
}

// RFC 9496 refuses an encoding with the top bit set (it is no canonical field element);
// libsodium 1.0.18 reads past that bit, so two encodings would name one element.
bool wellShaped(ByteView element) { return element.size() == kElementSize && !(element[31] & 0x80); }

void append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

// Seven bits per byte, lowest first, the top bit set while more follow: 300 becomes 0xAC 0x02. The
// do-while makes a length of 0 still write one zero byte.
void appendLen(Bytes& out, std::size_t n) {
    do {
        std::uint8_t low = n & 0x7f;
        n >>= 7;
        out.push_back(n ? low | 0x80 : low);
    } while (n);
}

}  // namespace

void wipe(void* p, std::size_t n) { sodium_memzero(p, n); }

Bytes prependLen(ByteView data) {
    Bytes out;
    appendLen(out, data.size());
    append(out, data);
    return out;
}

// The length in front of each part keeps the boundaries in the hashed bytes, so "ab", "c" and "a",
// "bc" give different results.
Bytes lvCat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView part : parts) {
        appendLen(out, part.size());
        append(out, part);
    }
    return out;
}

Bytes generatorString(ByteView prs, ByteView ci, ByteView sid) {
    // The final 1 is the length byte of the padding itself, which is always under 128 and so takes
    // one byte. With a 6-byte password, 18 + 7 + 1 = 26 bytes are used and 102 zeros fill the
    // 128-byte block. A password too long for the block gets an empty padding, still written as a
    // zero length.
    const std::size_t used = prependLen(prs).size() + prependLen(asBytes(kDsi)).size() + 1;
    const Bytes zpad(used < kHashBlockSize ? kHashBlockSize - used : 0, 0);
    return lvCat({asBytes(kDsi), prs, zpad, ci, sid});
}

Result<Element> calculateGenerator(ByteView prs, ByteView ci, ByteView sid) {
    if (auto st = ready(); !st) return fail(st.error());
    Bytes text = generatorString(prs, ci, sid);
    Secret<crypto_hash_sha512_BYTES> hash;
    crypto_hash_sha512(hash.data(), text.data(), text.size());
    wipe(text.data(), text.size());  // it holds the password
    Element g{};
    crypto_core_ristretto255_from_hash(g.data(), hash.view().data());
    if (sodium_is_zero(g.data(), g.size())) return fail("pake: the generator is the identity");
    return g;
}

bool validShare(ByteView element) {
    // The size test inside wellShaped() has to come before the libsodium call, which reads 32
    // bytes from a bare pointer.
    if (!ready() || !wellShaped(element)) return false;
    // The identity is a valid encoding, 32 zero bytes, so it needs its own test.
    return crypto_core_ristretto255_is_valid_point(element.data()) == 1 &&
           !sodium_is_zero(element.data(), element.size());
}

Result<Element> scalarMultVfy(ByteView scalar, ByteView element) {
    if (auto st = ready(); !st) return fail(st.error());
    if (scalar.size() != kScalarSize) return fail("pake: wrong scalar size");
    if (!wellShaped(element)) return fail("pake: the share is not a valid element");
    Element out{};
    // Fails for an invalid encoding and for an identity result alike.
    if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), element.data()) != 0)
        return fail("pake: the share is not a valid element");
    return out;
}

Result<Party> Party::start(Role role, ByteView prs, ByteView ci, ByteView sid) {
    if (auto st = ready(); !st) return fail(st.error());
    Secret<kScalarSize> y;
    crypto_core_ristretto255_scalar_random(y.data());
    return startWithScalar(role, prs, ci, sid, y.view());
}

Result<Party> Party::startWithScalar(Role role, ByteView prs, ByteView ci, ByteView sid, ByteView scalar) {
    if (scalar.size() != kScalarSize) return fail("pake: wrong scalar size");
    auto g = calculateGenerator(prs, ci, sid);
    if (!g) return fail(g.error());
    Party party(role, sid);
    // The scalar lives on in the Party, which needs it again in finish(); the share sent to the
    // peer is this scalar times the generator.
    std::copy(scalar.begin(), scalar.end(), party.scalar_.data());
    auto share = scalarMultVfy(party.scalar_.view(), *g);
    if (!share) return fail(share.error());
    party.share_ = *share;
    return party;
}

Result<Isk> Party::finish(ByteView peerShare, ByteView ownAd, ByteView peerAd) const {
    if (!validShare(peerShare)) return fail("pake: the share is not a valid element");
    Secret<kElementSize> k;
    if (crypto_scalarmult_ristretto255(k.data(), scalar_.view().data(), peerShare.data()) != 0)
        return fail("pake: the share is not a valid element");
    // Both ends must hash the same bytes, so the order follows the roles and not who is calling:
    // the responder puts the peer's share and data first and its own second.
    const bool a = role_ == Role::initiator;
    const std::string dsiIsk = std::string(kDsi) + "_ISK";
    Bytes input = lvCat({asBytes(dsiIsk), sid_, k.view()});
    const Bytes first = lvCat({a ? ByteView(share_) : peerShare, a ? ownAd : peerAd});
    const Bytes second = lvCat({a ? peerShare : ByteView(share_), a ? peerAd : ownAd});
    append(input, first);
    append(input, second);
    Isk isk;
    crypto_hash_sha512(isk.data(), input.data(), input.size());
    wipe(input.data(), input.size());  // it holds K
    return isk;
}

// The parts go in without lengths, which stays unambiguous because the label is fixed and the ISK
// is always the last 64 bytes.
MacKey confirmationKey(ByteView sid, const Isk& isk) {
    constexpr std::string_view kLabel = "CPaceMac";
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(kLabel.data()), kLabel.size());
    crypto_hash_sha512_update(&state, sid.data(), sid.size());
    crypto_hash_sha512_update(&state, isk.view().data(), isk.view().size());
    MacKey key;
    crypto_hash_sha512_final(&state, key.data());
    wipe(&state, sizeof state);
    return key;
}

Tag confirmationTag(const MacKey& key, ByteView share, ByteView ad) {
    const Bytes message = lvCat({share, ad});
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, key.view().data(), key.view().size());
    crypto_auth_hmacsha512_update(&state, message.data(), message.size());
    Tag tag{};
    crypto_auth_hmacsha512_final(&state, tag.data());
    wipe(&state, sizeof state);
    return tag;
}

// Takes the share and associated data the peer sent, because the peer computed its tag over those.
// The length is checked first since the comparison reads kTagSize bytes from both sides.
bool verifyConfirmation(const MacKey& key, ByteView share, ByteView ad, ByteView tag) {
    if (tag.size() != kTagSize) return false;
    const Tag expected = confirmationTag(key, share, ad);
    return sodium_memcmp(expected.data(), tag.data(), kTagSize) == 0;
}

}  // namespace brindle::pake
