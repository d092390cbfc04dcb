#include "core/identity/pake_pairing.h"

#include "core/base/encoding.h"
#include "core/identity/identity.h"

namespace brindle::identity {

Bytes pakeChannelIdentifier(std::string_view tag, ByteView hostKey, ByteView clientKey) {
    // The initiator's identity first.
    return pake::lvCat({asBytes(tag), clientKey, hostKey});
}

Bytes pakeAssociatedData(PairingSide side, std::string_view tag, std::string_view nonce, ByteView hostKey,
                         ByteView clientKey) {
    return transcript(side == PairingSide::controller ? "pake-client" : "pake-server", nonce, hostKey, clientKey, tag);
}

Result<PakePairing> PakePairing::begin(PairingSide side, std::string_view code, std::string_view tag,
                                       ByteView channelBinding, std::string_view nonce, ByteView hostKey,
                                       ByteView clientKey) {
    if (!validPairCode(code)) return fail("pake: the pairing code is not six digits");
    if (channelBinding.size() != kPakeChannelBindingSize) return fail("pake: no channel binding");
    const std::string prs = normalizePairCode(code);
    const Bytes ci = pakeChannelIdentifier(tag, hostKey, clientKey);
    const PairingSide peer = side == PairingSide::controller ? PairingSide::host : PairingSide::controller;
    auto party = pake::Party::start(side == PairingSide::controller ? pake::Role::initiator : pake::Role::responder,
                                    asBytes(prs), ci, channelBinding);
    if (!party) return fail(party.error());
    return PakePairing(std::move(*party), Bytes(channelBinding.begin(), channelBinding.end()),
                       pakeAssociatedData(side, tag, nonce, hostKey, clientKey),
                       pakeAssociatedData(peer, tag, nonce, hostKey, clientKey));
}

std::string PakePairing::share() const { return base64UrlEncode(party_.share()); }

Status PakePairing::receive(std::string_view peerShare) {
    auto bytes = base64UrlDecode(peerShare);
    if (!bytes) return fail("pake: the share is not base64");
    auto isk = party_.finish(*bytes, ownAd_, peerAd_);
    if (!isk) return fail(isk.error());
    peerShare_ = std::move(*bytes);
    macKey_ = pake::confirmationKey(sid_, *isk);
    return ok();
}

std::string PakePairing::proof() const {
    if (!macKey_) return {};
    return base64UrlEncode(pake::confirmationTag(*macKey_, party_.share(), ownAd_));
}

bool PakePairing::verifyPeerProof(std::string_view proof) const {
    if (!macKey_) return false;
    auto tag = base64UrlDecode(proof);
    return tag && pake::verifyConfirmation(*macKey_, peerShare_, peerAd_, *tag);
}

bool validPakeShare(std::string_view share) {
    auto bytes = base64UrlDecode(share);
    return bytes && pake::validShare(*bytes);
}

}  // namespace brindle::identity
