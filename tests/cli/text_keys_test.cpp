#include "cli/text_keys.h"

#include <gtest/gtest.h>

#include "core/input/sanitize.h"

namespace brindle::cli {
namespace {

using protocol::InputEvent;
using protocol::InputKind;

std::string describe(const std::vector<InputEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ' ';
        if (e.Kind == InputKind::text) out += "text:" + e.Text;
        else out += (e.Down ? "+" : "-") + std::to_string(e.Key);
    }
    return out;
}

TEST(TypingEvents, TextWhereTheSessionTakesItUsKeysElsewhere) {
    struct Case {
        const char* text;
        std::optional<std::string> on, off;
    };
    const Case cases[] = {
        {"Hi!", "text:Hi!", "+16 +72 -72 -16 +73 -73 +16 +49 -49 -16"},
        {"é ß\n", "text:é ß +13 -13", std::nullopt},
        {"a\tb", "text:a +9 -9 text:b", "+65 -65 +9 -9 +66 -66"},
        {"", "", ""},
        {"a\x01", std::nullopt, std::nullopt},
        {"\xff", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool on : {true, false}) {
            auto got = typingEvents(c.text, on);
            const auto& want = on ? c.on : c.off;
            ASSERT_EQ(got.has_value(), want.has_value()) << (on ? "on" : "off");
            if (got) {
                EXPECT_EQ(describe(*got), *want) << (on ? "on" : "off");
            }
        }
    }
    // Long text goes in pieces the host takes, none split inside a character.
    std::string many;
    for (std::size_t i = 0; i < input::kMaxTextCharacters + 3; ++i) many += "ä";
    auto pieces = typingEvents(many, true);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_TRUE(input::acceptableText((*pieces)[0].Text));
    EXPECT_EQ((*pieces)[1].Text, "äää");
}

}  // namespace
}  // namespace brindle::cli
