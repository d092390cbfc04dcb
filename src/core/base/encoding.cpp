/*
 * Converts bytes to base64, base32 and hexadecimal text, and base64 back to bytes. Both base64
 * variants share encode64 and decode64; the public functions choose the alphabet and deal with
 * padding. Decoding looks symbols up in a reverse table built from the same alphabet string the
 * encoder uses, so the two directions cannot drift apart. Malformed text comes back as an error
 * value.
 */
#include "core/base/encoding.h"

#include <array>

namespace brindle {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into 24 bits and cuts them into four 6-bit symbols: "Man" becomes "TWFu".
std::string encode64(ByteView data, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes may be left, and the missing low bits are filled with zeros. "M" gives "TQ"
    // and "Ma" gives "TWE", followed by "==" and "=" when padding is wanted.
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        std::uint32_t v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::array<int, 256> reverseTable(std::string_view alphabet) {
    std::array<int, 256> t{};
    // Marks bytes outside the alphabet. Zero would not do, since it is the value of 'A'.
    t.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return t;
}

// Decodes unpadded symbols; `what` names the encoding in error messages.
Result<Bytes> decode64(std::string_view text, const std::array<int, 256>& table, std::string_view what) {
    // A single leftover symbol carries 6 bits, too few for a byte, so no encoder output has this
    // length.
    if (text.size() % 4 == 1) return fail("illegal " + std::string(what) + " data: bad length");
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) return fail("illegal " + std::string(what) + " data at input byte " + std::to_string(i));
        // Old bits are never cleared; they move up and fall off the top. Only the low `bits` bits
        // count, at most 12 after this step, so 32 bits are enough.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Bits left over at the end must be the zeros the encoder put there. "TQ" decodes to "M",
    // while "TR" would give the same byte with a stray bit set and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail("illegal " + std::string(what) + " data: non-zero trailing bits");
    return out;
}

}  // namespace

std::string base64Encode(ByteView data) { return encode64(data, kStd, true); }
std::string base64UrlEncode(ByteView data) { return encode64(data, kUrl, false); }

Result<Bytes> base64Decode(std::string_view text) {
    static const auto table = reverseTable(kStd);
    // Padding is mandatory here: "TQ==" passes and "TQ" does not.
    if (text.size() % 4 != 0) return fail("illegal base64 data: bad length");
    // Strips at most two "=" from the end. Any other one reaches decode64, where it is not in the
    // table and is reported as illegal.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decode64(text.substr(0, text.size() - padding), table, "base64");
}

Result<Bytes> base64UrlDecode(std::string_view text) {
    static const auto table = reverseTable(kUrl);
    return decode64(text, table, "base64");
}

std::string base32Encode(ByteView data) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    // The number of bits divided by 5, rounded up: one byte needs (8 + 4) / 5 = 2 symbols.
    out.reserve((data.size() * 8 + 4) / 5);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : data) {
        acc = (acc << 8) | b;
        bits += 8;
        // Up to 4 bits can be waiting when 8 more arrive, so one byte may complete two symbols.
        while (bits >= 5) {
            bits -= 5;
            out += alphabet[(acc >> bits) & 31];
        }
    }
    // The remaining bits are moved to the top of a last symbol and filled with zeros. The byte
    // 0x4D gives "J" for 01001, then 101 becomes 10100, which is "U".
    if (bits > 0) out += alphabet[(acc << (5 - bits)) & 31];
    return out;
}

std::string hexUpper(ByteView data, std::string_view separator) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Puts the separator between bytes only, not at either end: 0A FF with ":" gives "0A:FF".
        if (i > 0) out += separator;
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace brindle
