#pragma once
// Device IDs: "QEL-" and 5, 5 and 6 base32 characters of the SHA-256 of the public key.
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace brindle::relayauth {

std::string DeviceID(ByteView publicKey);
// Trims surrounding white space and upper-cases.
std::string NormalizeDeviceID(std::string_view text);
bool ValidDeviceID(std::string_view text);

}  // namespace brindle::relayauth
