/*
 * Converts between UTF-8 and code points, and classifies and changes the case of single
 * characters. ASCII is settled by plain comparisons; other characters go to a locale's wide
 * tables, loaded on first use. toLowerUtf8 joins the parts: decode, lower each code point, encode.
 * Malformed bytes are replaced, not refused, so they do not survive a round trip.
 */
#include "app/state/unicode_text.h"

#include <cwctype>
#include <locale>

namespace brindle::app {

namespace {

// The character tables of the C.UTF-8 locale when the system has it, else the classic ones
// (ASCII only). Asked through a facet so the process-wide locale stays untouched.
const std::ctype<wchar_t>& wideTables() {
    // Static, so the names are tried once and the facet reference returned below stays valid.
    // std::locale throws for a name the system lacks, which moves the loop to the next.
    static const std::locale loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            try {
                return std::locale(name);
            } catch (const std::runtime_error&) {
            }
        }
        return std::locale::classic();
    }();
    return std::use_facet<std::ctype<wchar_t>>(loc);
}

// Where wchar_t has 16 bits, the cast would cut a larger code point down to a different character.
// Callers test this first and treat such a character as no letter, or leave its case alone.
bool fitsWide(char32_t c) { return c <= static_cast<char32_t>(WCHAR_MAX); }

}  // namespace

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        // The smallest code point that needs this sequence length. It rejects overlong forms: C0
        // 80 would decode to 0, which is below 0x80.
        char32_t least = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, least = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text fails before anything past it is read.
        bool ok = i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (cont & 0x3F);
        }
        if (!ok || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Skips only the lead byte, so the bytes after it are looked at afresh: E2 41 gives
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool isLetterOrDigit(char32_t c) {
    // Setting bit 0x20 maps A–Z onto a–z, so one range test covers both cases.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (!fitsWide(c)) return false;
    return wideTables().is(std::ctype_base::alpha | std::ctype_base::digit, static_cast<wchar_t>(c));
}

char32_t toUpper(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (!fitsWide(c)) return c;
    return static_cast<char32_t>(wideTables().toupper(static_cast<wchar_t>(c)));
}

std::string toLowerUtf8(std::string_view text) {
    std::u32string cps = decodeUtf8(text);
    for (char32_t& c : cps) {
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c += 32;
        } else if (fitsWide(c)) {
            c = static_cast<char32_t>(wideTables().tolower(static_cast<wchar_t>(c)));
        }
    }
    return encodeUtf8(cps);
}

}  // namespace brindle::app
