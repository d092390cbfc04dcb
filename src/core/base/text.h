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

}  // namespace brindle
