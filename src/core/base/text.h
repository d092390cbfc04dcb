#pragma once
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

}  // namespace brindle
