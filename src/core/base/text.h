#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// White space as the protocol texts know it: space, tab, CR, LF, VT, FF.
bool isSpace(char c);
std::string_view trimSpace(std::string_view s);
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// An HTTP header name in the form it is stored and sent: the first letter of each
// hyphen-separated word upper case, the rest lower case ("X-QEL-Role" becomes "X-Qel-Role").
// A name with a character that no header name may hold comes back unchanged.
std::string canonicalHeaderName(std::string_view name);

// A text from a peer made safe to show on one line: tabs and line breaks become spaces, other
// control characters and the invisible direction overrides are dropped, bytes that are not
// UTF-8 become U+FFFD, and at most `maxCodePoints` code points are kept.
std::string printableText(std::string_view text, std::size_t maxCodePoints);

// The code points of UTF-8 text; nothing when it is not UTF-8 (a peer's text is refused whole
// rather than patched).
std::optional<std::u32string> utf8CodePoints(std::string_view text);

}  // namespace brindle
