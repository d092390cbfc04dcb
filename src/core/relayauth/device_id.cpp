/*
 * Derives device IDs from public keys and checks their written form; since an ID is a hash of its
 * key, whoever has the key can recompute and compare it.
 */
#include "core/relayauth/device_id.h"

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"

namespace brindle::relayauth {

std::string DeviceID(ByteView publicKey) {
    auto h = crypto::sha256(publicKey);
    // Ten bytes are 80 bits, exactly 16 base32 characters without padding: 5 + 5 + 6.
    std::string b32 = base32Encode(ByteView(h.data(), 10));
    return "QEL-" + b32.substr(0, 5) + "-" + b32.substr(5, 5) + "-" + b32.substr(10, 6);
}

std::string NormalizeDeviceID(std::string_view text) { return asciiUpper(trimSpace(text)); }

bool ValidDeviceID(std::string_view text) {
    std::string id = NormalizeDeviceID(text);
    // 4 + 5 + 1 + 5 + 1 + 6 = 22, with dashes at 3, 9 and 15.
    if (id.size() != 22 || !id.starts_with("QEL-")) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (i == 3 || i == 9 || i == 15) {
            if (c != '-') return false;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) {
            return false;
        }
    }
    return true;
}

}  // namespace brindle::relayauth
