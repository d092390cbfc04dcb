#pragma once
// Pairing by the one-time code through CPace (the v2 feature "pake", core/pake/cpace.h), in
// place of the v1 proof: the controller's hello carries its share, the host answers with its
// share and its confirmation, the controller confirms last. A v1 proof is an HMAC keyed by the
// code, so whoever receives one can try every code offline; a share is a uniformly random
// element whatever the code, and no confirmation goes out before the peer's has verified.
//
// The inputs of one connection:
//   PRS  the six digits as ASCII
//   CI   lv_cat(TAG, controller's public key, host's public key), raw 32-byte keys
//   sid  32 bytes of the TLS exporter under kPakeExporterLabel with an empty context, so a
//        machine in the middle holding two TLS sessions has two different sids
//   ADa  transcript("pake-client", ...), ADb transcript("pake-server", ...) as identity.h
//        writes them (TAG|ROLE|NONCE|HOSTKEY|CLIENTKEY); built by both sides, never sent
// The controller is CPace's initiator (A).
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/pake/cpace.h"

namespace brindle::identity {

// A private-use label (RFC 5705 leaves names beginning "EXPERIMENTAL" unregistered).
inline constexpr std::string_view kPakeExporterLabel = "EXPERIMENTAL-qel-pake";
inline constexpr std::size_t kPakeChannelBindingSize = 32;

enum class PairingSide { controller, host };

// CI and this side's associated data, as above.
[[nodiscard]] Bytes pakeChannelIdentifier(std::string_view tag, ByteView hostKey, ByteView clientKey);
[[nodiscard]] Bytes pakeAssociatedData(PairingSide side, std::string_view tag, std::string_view nonce,
                                       ByteView hostKey, ByteView clientKey);

class PakePairing {
public:
    // Fails when the code is not six digits, the channel binding is not 32 bytes, or the
    // random source fails.
    [[nodiscard]] static Result<PakePairing> begin(PairingSide side, std::string_view code, std::string_view tag,
                                                   ByteView channelBinding, std::string_view nonce, ByteView hostKey,
                                                   ByteView clientKey);

    // This side's share, URL-safe base64.
    std::string share() const;
    // Takes the peer's share as received. Fails, and nothing more can be done, when it is not
    // the canonical encoding of an element other than the identity.
    [[nodiscard]] Status receive(std::string_view peerShare);
    // After receive: this side's confirmation, URL-safe base64, and the check of the peer's.
    std::string proof() const;
    [[nodiscard]] bool verifyPeerProof(std::string_view proof) const;

private:
    PakePairing(pake::Party party, Bytes sid, Bytes ownAd, Bytes peerAd)
        : party_(std::move(party)), sid_(std::move(sid)), ownAd_(std::move(ownAd)), peerAd_(std::move(peerAd)) {}
    pake::Party party_;
    Bytes sid_, ownAd_, peerAd_;
    Bytes peerShare_;
    std::optional<pake::MacKey> macKey_;
};

// Whether a received share is well formed: URL-safe base64 of a valid, non-identity element.
[[nodiscard]] bool validPakeShare(std::string_view share);

}  // namespace brindle::identity
