#pragma once
// Pure identity and proof primitives shared by both sides of the handshake. Stateless and
// safe from any thread. Binary values travel as URL-safe base64 without padding.
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle {

inline constexpr std::string_view kProtocolTag = "qel-remote-test-v1";

Result<Bytes> randomBytes(std::size_t n);
Result<std::string> randomNonce();
Result<std::string> randomPairCode();
// The code for four random bytes read big-endian, modulo 1,000,000.
std::string pairCodeFromBytes(ByteView four);

std::string deviceIDFromPublicKey(ByteView publicKey);
std::string fingerprintDER(ByteView der);

// hostKey is always the listening side's key, clientKey the controller's.
Bytes transcript(std::string_view role, std::string_view nonce, ByteView hostKey, ByteView clientKey);
Result<std::string> signTranscript(ByteView privateKey, std::string_view role, std::string_view nonce,
                                   ByteView hostKey, ByteView clientKey);
bool verifyTranscript(ByteView publicKey, std::string_view signature, std::string_view role,
                      std::string_view nonce, ByteView hostKey, ByteView clientKey);
std::string pairingProof(std::string_view code, std::string_view role, std::string_view nonce,
                         ByteView hostKey, ByteView clientKey);
bool verifyPairingProof(std::string_view code, std::string_view proof, std::string_view role,
                        std::string_view nonce, ByteView hostKey, ByteView clientKey);

std::string normalizePairCode(std::string_view text);
bool validPairCode(std::string_view text);
Result<Bytes> decodePublicKey(std::string_view text);

}  // namespace brindle
