// The Win32 clipboard between two of its own instances: what one sets the other reads, text
// of any script, and neither reads back what it set itself.
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "support/heard_items.h"

namespace brindle::platform {
namespace {

using namespace std::chrono_literals;

using testing::HeardItems;

clipboard::Item text(std::string_view s) { return {std::string(clipboard::kTextFormat), Bytes(s.begin(), s.end())}; }

TEST(WinClipboard, OneInstanceSetsAndTheOtherReads) {
    auto a = makeClipboard();
    auto b = makeClipboard();
    ASSERT_TRUE(a && b);
    HeardItems atA, atB;
    (*a)->watch(atA.watcher());
    (*b)->watch(atB.watcher());
    const auto first = text("gr\xc3\xbc\xc3\x9f dich \xe6\x97\xa5\xe6\x9c\xac\r\nzweite Zeile");
    (*a)->own(first);
    auto got = atB.wait(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, first);
    // The first thing A hears of is B's item, never its own.
    (*b)->own(text("back"));
    auto back = atA.wait(1);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text("back"));
}

}  // namespace
}  // namespace brindle::platform
