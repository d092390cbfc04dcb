#pragma once
// The little Unicode the address book needs: letters and digits, upper and lower case.
#include <string>
#include <string_view>

namespace brindle::app {

// UTF-8 to code points; a byte that starts no valid sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

bool isLetterOrDigit(char32_t c);
char32_t toUpper(char32_t c);
std::string toLowerUtf8(std::string_view text);

}  // namespace brindle::app
