#pragma once
// Text encodings of binary values. Decoders are strict: a text whose unused trailing bits
// are not zero is refused, so no two texts decode to the same bytes.
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle {

// Standard alphabet with "=" padding (stored certificate and protected key).
std::string base64Encode(ByteView data);
[[nodiscard]] Result<Bytes> base64Decode(std::string_view text);

// URL-safe alphabet, no padding (keys, nonces, signatures, proofs); "=", "+" and "/" are refused.
std::string base64UrlEncode(ByteView data);
[[nodiscard]] Result<Bytes> base64UrlDecode(std::string_view text);

// RFC 4648 base32, upper case, without padding.
std::string base32Encode(ByteView data);

// Upper-case hexadecimal, optionally with a separator between byte pairs.
std::string hexUpper(ByteView data, std::string_view separator = {});

}  // namespace brindle
