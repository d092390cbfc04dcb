#pragma once
// Pure identity and proof primitives shared by both sides of the handshake. Stateless and
// safe from any thread. Binary values travel as URL-safe base64 without padding.
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::identity {

inline constexpr std::string_view kProtocolTag = "qel-remote-test-v1";

[[nodiscard]] Result<std::string> randomNonce();
[[nodiscard]] Result<std::string> randomPairCode();
// The code for four random bytes read big-endian, modulo 1,000,000.
[[nodiscard]] std::string pairCodeFromBytes(ByteView four);

[[nodiscard]] std::string fingerprintDER(ByteView der);

// hostKey is always the listening side's key, clientKey the controller's. `tag` is the
// protocol version's tag, the transcript's first field.
[[nodiscard]] Bytes transcript(std::string_view role, std::string_view nonce, ByteView hostKey, ByteView clientKey,
                               std::string_view tag = kProtocolTag);
[[nodiscard]] Result<std::string> signTranscript(ByteView privateKey, std::string_view role, std::string_view nonce,
                                   ByteView hostKey, ByteView clientKey, std::string_view tag = kProtocolTag);
[[nodiscard]] bool verifyTranscript(ByteView publicKey, std::string_view signature, std::string_view role,
                      std::string_view nonce, ByteView hostKey, ByteView clientKey, std::string_view tag = kProtocolTag);
[[nodiscard]] std::string pairingProof(std::string_view code, std::string_view role, std::string_view nonce,
                         ByteView hostKey, ByteView clientKey, std::string_view tag = kProtocolTag);
[[nodiscard]] bool verifyPairingProof(std::string_view code, std::string_view proof, std::string_view role,
                        std::string_view nonce, ByteView hostKey, ByteView clientKey, std::string_view tag = kProtocolTag);

[[nodiscard]] std::string normalizePairCode(std::string_view text);
[[nodiscard]] bool validPairCode(std::string_view text);
[[nodiscard]] Result<Bytes> decodePublicKey(std::string_view text);

}  // namespace brindle::identity
