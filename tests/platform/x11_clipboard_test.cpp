// The X11 clipboard between two of its own instances on one private server, each with its own
// connection: one owns, the other reads (INCR for large items both when serving and reading),
// neither reads back its own item, and a lost server leaves them quiet and closable.
#include <gtest/gtest.h>

#include "platform/linux/x11_clipboard.h"
#include "support/heard_items.h"
#include "support/x_server.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

using testing::HeardItems;

clipboard::Item text(std::size_t bytes) {
    clipboard::Item item{std::string(clipboard::kTextFormat), {}};
    const std::string unit = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n";
    while (item.data.size() + unit.size() <= bytes) item.data.insert(item.data.end(), unit.begin(), unit.end());
    item.data.resize(bytes, 'x');
    return item;
}

TEST(X11Clipboard, OneInstanceOwnsAndTheOtherReadsSmallLargeAndImages) {
    testing::PrivateXServer server("320x240x24");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    auto a = platform::x11::openClipboard(server.name().c_str());
    auto b = platform::x11::openClipboard(server.name().c_str());
    ASSERT_TRUE(a && b);
    HeardItems atA, atB;
    (*a)->watch(atA.watcher());
    (*b)->watch(atB.watcher());

    const clipboard::Item png{std::string(clipboard::kPngFormat),
                              Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2}};
    const clipboard::Item items[] = {text(12), text(5 * 1024 * 1024), png, text(300 * 1024)};
    std::size_t n = 0;
    for (const auto& item : items) {
        SCOPED_TRACE(item.data.size());
        (*a)->own(item);
        auto got = atB.wait(++n);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, item);
    }
    // The other way: the first thing A hears of is B's item, never its own.
    (*b)->own(text(40));
    auto got = atA.wait(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, text(40));

    // The server goes: nothing hangs, later calls do nothing.
    server.kill();
    (*a)->own(text(5));
    (*b)->watch({});
    a->reset();
    b->reset();
}

}  // namespace
}  // namespace brindle
