#include "core/base/text.h"

#include <optional>

namespace brindle {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result points into the caller's characters and must not outlive them. Text that is all white
// space gives an empty view.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string canonicalHeaderName(std::string_view name) {
    // RFC 7230 token characters.
    auto isToken = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    };
    // The whole name is checked before any letter changes, so a name with a space in it is
    // returned exactly as given, not half converted.
    for (char c : name)
        if (!isToken(c)) return std::string(name);
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Decides the case of the next letter: "content-TYPE" starts with upper set, lowers up to
        // the hyphen, sets it again for the T and ends as "Content-Type".
        upper = c == '-';
    }
    return out;
}

namespace {

// The next code point of `s` at `i` (advancing `i`), or nothing for a byte that starts no
// well-formed sequence (overlong forms and surrogates included), which is then skipped.
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The lead byte's top bits give the length: 110 is two bytes, 1110 three, 11110 four. A stray
    // continuation byte (0x80 to 0xBF) gets 0 and is rejected below.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return std::nullopt;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Skips the lead byte alone, so the byte that broke the sequence is still read. E2 82
            // 41 gives two failures and then "A".
            ++i;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC starts at 0x02, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest value that needs each length, indexed by length. C0 80 decodes to 0, below the
    // 0x80 required of two bytes, and is refused as overlong.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

// The reverse of nextCodePoint: 0x20AC takes the three-byte branch and gives E2 82 AC. It does not
// check its input, so the caller must pass a valid code point.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool breaksLine(char32_t cp) { return cp == '\t' || cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

// Controls, and the marks that reorder what follows them on screen.
bool hidden(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// The limit counts code points written, not bytes read: dropped characters use none of it, while
// each replacement character uses one. A CR LF pair becomes two spaces.
std::string printableText(std::string_view text, std::size_t maxCodePoints) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < maxCodePoints;) {
        auto cp = nextCodePoint(text, i);
        char32_t c = cp ? *cp : 0xFFFD;
        // Must come before the hidden test, which also covers tab, line feed and 0x85 and would
        // drop them, joining the words on either side.
        if (breaksLine(c)) c = ' ';
        else if (hidden(c)) continue;
        appendUtf8(out, c);
        ++kept;
    }
    return out;
}

std::optional<std::u32string> utf8CodePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto cp = nextCodePoint(text, i);
        if (!cp) return std::nullopt;
        out += *cp;
    }
    return out;
}

}  // namespace brindle
