#include "core/base/encoding.h"
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(Base64, RoundTripsEveryLengthInBothAlphabets) {
    Bytes data;
    for (int n = 0; n < 70; ++n) {
        auto std64 = base64Encode(data);
        auto url64 = base64UrlEncode(data);
        EXPECT_EQ(std64.size() % 4, 0u);
        EXPECT_EQ(url64.find('='), std::string::npos);
        EXPECT_EQ(base64Decode(std64).value(), data) << n;
        EXPECT_EQ(base64UrlDecode(url64).value(), data) << n;
        data.push_back(static_cast<std::uint8_t>(n * 37 + 250));
    }
}

TEST(Base64, KnownValues) {
    EXPECT_EQ(base64Encode(toBytes("abc")), "YWJj");
    EXPECT_EQ(base64Encode(toBytes("ab")), "YWI=");
    EXPECT_EQ(base64Encode(toBytes("a")), "YQ==");
    EXPECT_EQ(base64UrlEncode(Bytes{0xfb, 0xff}), "-_8");
    EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff}), "+/8=");
    EXPECT_EQ(base64UrlEncode(Bytes(32, 0)), std::string(43, 'A'));
}

TEST(Base64, StrictDecodingRefusesAmbiguousOrForeignText) {
    const char* badUrl[] = {"YQ==", "YQ=", "+/8", "a/b", "YR", "Y", "AAAAA", "YWJj\n"};
    for (const char* t : badUrl) EXPECT_FALSE(base64UrlDecode(t).has_value()) << t;
    // "YR" carries non-zero unused bits: a lenient decoder would read it as "a".
    const char* badStd[] = {"YQ", "YR==", "YQ=", "Y===", "YQ==YQ==", "-_8=", "YW J"};
    for (const char* t : badStd) EXPECT_FALSE(base64Decode(t).has_value()) << t;
}

TEST(Base32, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"},
        {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(base32Encode(toBytes(in)), out) << in;
}

TEST(Hex, UpperCaseWithSeparator) {
    EXPECT_EQ(hexUpper(Bytes{0x0a, 0xbc, 0xff}, ":"), "0A:BC:FF");
    EXPECT_EQ(hexUpper(Bytes{0x0a, 0xbc}), "0ABC");
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// What a peer writes can reach a terminal or a status line: it must stay one visible line.
TEST(PrintableText, KeepsWordsDropsWhatCouldForgeOrHideAndCuts) {
    const struct {
        std::string in;
        std::size_t max;
        std::string want;
    } cases[] = {
        {"Den", 64, "Den"},
        {"a\r\nclient: Connected", 64, "a  client: Connected"},
        {"tab\there", 64, "tab here"},
        {"\x1b[2Jclear\x07", 64, "[2Jclear"},
        {"\xc2\x85next\xe2\x80\xa8line", 64, " next line"},                    // NEL, LINE SEPARATOR
        {"abc\xe2\x80\xae" "cba\xe2\x81\xa6x", 64, "abccbax"},                 // RLO, LRI
        {"caf\xc3\xa9 \xe2\x82\xac", 64, "caf\xc3\xa9 \xe2\x82\xac"},          // é €
        {"bad\xff\xc3(", 64, "bad\xef\xbf\xbd\xef\xbf\xbd("},                // stray bytes
        {"\xc0\xaf\xed\xa0\x80", 64, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong, surrogate
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},                   // cut on a character
        {std::string("nul\0byte", 8), 64, "nulbyte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(printableText(c.in, c.max), c.want);
    }
}

}  // namespace
}  // namespace brindle
