// The Win32 clipboard between two of its own instances: what one sets the other reads, text
// of any script, and neither reads back what it set itself.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/clipboard.h"

namespace brindle::platform {
namespace {

using namespace std::chrono_literals;

struct Heard {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<clipboard::Item> items;
    std::function<void(clipboard::Item)> watcher() {
        return [this](clipboard::Item item) {
            std::lock_guard lk(mu);
            items.push_back(std::move(item));
            cv.notify_all();
        };
    }
    std::optional<clipboard::Item> wait(std::size_t n) {
        std::unique_lock lk(mu);
        if (!cv.wait_for(lk, 60s, [&] { return items.size() >= n; })) return std::nullopt;
        return items[n - 1];
    }
};

clipboard::Item text(std::string_view s) { return {std::string(clipboard::kTextFormat), Bytes(s.begin(), s.end())}; }

TEST(WinClipboard, OneInstanceSetsAndTheOtherReads) {
    auto a = makeClipboard();
    auto b = makeClipboard();
    ASSERT_TRUE(a && b);
    Heard atA, atB;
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
