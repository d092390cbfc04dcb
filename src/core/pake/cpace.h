#pragma once
// CPace (draft-irtf-cfrg-cpace), the suite on ristretto255 with SHA-512, initiator-responder.
// Two sides that share a short password each send one group element and derive the same strong
// key (ISK) only when their passwords match. Someone who records a run learns nothing of the
// password; someone who takes part can test one password per run, and nothing offline. Chosen for
// being balanced (both sides hold the same one-time password, nothing is stored per user as an
// augmented PAKE would need), published with test vectors, small (one element each way), and
// on a group libsodium already provides, so no curve arithmetic of our own.
//
// Secrets (scalars, K, ISK, confirmation keys) live in Secret<N>, wiped when it goes; nothing
// here logs or formats them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::pake {

inline constexpr std::size_t kElementSize = 32;  // an encoded ristretto255 element
inline constexpr std::size_t kScalarSize = 32;
inline constexpr std::size_t kIskSize = 64;
inline constexpr std::size_t kTagSize = 64;  // HMAC-SHA-512
inline constexpr std::size_t kHashBlockSize = 128;  // SHA-512's input block (s_in_bytes)
inline constexpr std::string_view kDsi = "CPaceRistretto255";

using Element = std::array<std::uint8_t, kElementSize>;
using Tag = std::array<std::uint8_t, kTagSize>;

// Overwrites n bytes at p in a way the compiler cannot drop.
void wipe(void* p, std::size_t n);

// Bytes that are wiped whenever a copy of them goes away.
template <std::size_t N>
class Secret {
public:
    Secret() = default;
    Secret(const Secret& other) : bytes_(other.bytes_) {}
    Secret& operator=(const Secret& other) {
        bytes_ = other.bytes_;
        return *this;
    }
    ~Secret() { wipe(bytes_.data(), N); }

    std::uint8_t* data() { return bytes_.data(); }
    ByteView view() const { return {bytes_.data(), N}; }

private:
    std::array<std::uint8_t, N> bytes_{};
};

using Isk = Secret<kIskSize>;
using MacKey = Secret<64>;

// The draft's string functions: the length as LEB128 before the bytes, and a run of those.
[[nodiscard]] Bytes prependLen(ByteView data);
[[nodiscard]] Bytes lvCat(std::initializer_list<ByteView> parts);
// lv_cat(DSI, PRS, zero padding, CI, sid), the padding filling SHA-512's first block.
[[nodiscard]] Bytes generatorString(ByteView prs, ByteView ci, ByteView sid);
// The encoded generator: ristretto255's element derivation of SHA-512(generatorString). An
// error only if that were the identity, or libsodium could not start.
[[nodiscard]] Result<Element> calculateGenerator(ByteView prs, ByteView ci, ByteView sid);
// scalar_mult_vfy: y times the encoded element X. An error when X is not the canonical encoding
// of an element, or the product is the identity (the draft's G.I, on which a run aborts).
[[nodiscard]] Result<Element> scalarMultVfy(ByteView scalar, ByteView element);
// True when `element` is a canonical encoding of an element other than the identity.
[[nodiscard]] bool validShare(ByteView element);

enum class Role { initiator, responder };

// One side of one run: its scalar, which never leaves it, and its share Y = y·g. The initiator
// (A) is the side that sends its share first.
class Party {
public:
    // A fresh scalar, uniform in 1 .. order − 1.
    [[nodiscard]] static Result<Party> start(Role role, ByteView prs, ByteView ci, ByteView sid);
    // A given scalar: for the draft's test vectors, never for a real run.
    [[nodiscard]] static Result<Party> startWithScalar(Role role, ByteView prs, ByteView ci, ByteView sid,
                                                       ByteView scalar);

    const Element& share() const { return share_; }
    // ISK = SHA-512(lv_cat(DSI || "_ISK", sid, K) || lv_cat(Ya, ADa) || lv_cat(Yb, ADb)), with
    // K = y·(peer's share) and A's share and associated data first whatever this side's role.
    // An error when the peer's share is invalid or K the identity: the run must stop.
    [[nodiscard]] Result<Isk> finish(ByteView peerShare, ByteView ownAd, ByteView peerAd) const;

private:
    Party(Role role, ByteView sid) : role_(role), sid_(sid.begin(), sid.end()) {}
    Role role_;
    Bytes sid_;
    Secret<kScalarSize> scalar_;
    Element share_{};
};

// The draft's key confirmation: mac_key = SHA-512("CPaceMac" || sid || ISK), and each side's
// tag HMAC-SHA-512(mac_key, lv_cat(Y, AD)) over the share and associated data it sent.
[[nodiscard]] MacKey confirmationKey(ByteView sid, const Isk& isk);
[[nodiscard]] Tag confirmationTag(const MacKey& key, ByteView share, ByteView ad);
// Constant time; false for any other length.
[[nodiscard]] bool verifyConfirmation(const MacKey& key, ByteView share, ByteView ad, ByteView tag);

}  // namespace brindle::pake
