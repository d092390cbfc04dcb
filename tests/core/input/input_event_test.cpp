#include "core/protocol/input_event.h"

#include "core/input/sanitize.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brindle {
namespace {

using namespace brindle::protocol;
using namespace brindle::input;

// Kinds by their wire text, as a peer would send them.
InputEvent ev(std::string_view kind) {
    InputEvent e;
    e.Kind = inputKindFromName(kind);
    return e;
}

struct SanitizeCase {
    const char* name;
    InputEvent in;
    std::int64_t width, height;
    std::optional<InputEvent> want;
};

InputEvent with(InputEvent e, auto&& change) {
    change(e);
    return e;
}

TEST(InputEvent, SanitizeAcceptsClampsOrDrops) {
    const InputEvent key255 = with(ev("key"), [](auto& e) { e.Key = 255; e.Down = true; e.X = -7; });
    const InputEvent button2 = with(ev("button"), [](auto& e) { e.Button = 2; e.X = -3; e.Y = 50000; });
    const SanitizeCase cases[] = {
        {"key 0", with(ev("key"), [](auto& e) { e.Key = 0; }), 1920, 1080, std::nullopt},
        {"key 256", with(ev("key"), [](auto& e) { e.Key = 256; }), 1920, 1080, std::nullopt},
        {"key 1", with(ev("key"), [](auto& e) { e.Key = 1; }), 1920, 1080, with(ev("key"), [](auto& e) { e.Key = 1; })},
        // Fields a kind does not use pass through untouched, even out of range.
        {"key 255 keeps x", key255, 0, 0, key255},
        {"wheel 0", ev("wheel"), 1920, 1080, std::nullopt},
        {"wheel +5000", with(ev("wheel"), [](auto& e) { e.Delta = 5000; }), 1920, 1080,
         with(ev("wheel"), [](auto& e) { e.Delta = 1200; })},
        {"wheel -5000", with(ev("wheel"), [](auto& e) { e.Delta = -5000; }), 0, 0,
         with(ev("wheel"), [](auto& e) { e.Delta = -1200; })},
        {"wheel -120", with(ev("wheel"), [](auto& e) { e.Delta = -120; }), 0, 0,
         with(ev("wheel"), [](auto& e) { e.Delta = -120; })},
        {"button 0", with(ev("button"), [](auto& e) { e.Button = 0; }), 1920, 1080, std::nullopt},
        {"button 4", with(ev("button"), [](auto& e) { e.Button = 4; }), 1920, 1080, std::nullopt},
        {"button clamped", button2, 10000, 10000, with(button2, [](auto& e) { e.X = 0; e.Y = 9999; })},
        {"button without screen", button2, 0, 1080, button2},
        {"move clamped", with(ev("move"), [](auto& e) { e.X = -1; e.Y = 10000; }), 10000, 10000,
         with(ev("move"), [](auto& e) { e.X = 0; e.Y = 9999; })},
        {"move on last pixel", with(ev("move"), [](auto& e) { e.X = 1919; e.Y = 1079; }), 1920, 1080,
         with(ev("move"), [](auto& e) { e.X = 1919; e.Y = 1079; })},
        {"move without width", with(ev("move"), [](auto& e) { e.X = 5; }), 0, 1080, std::nullopt},
        {"move without height", with(ev("move"), [](auto& e) { e.X = 5; }), 1920, -1, std::nullopt},
        {"Move", with(ev("Move"), [](auto& e) { e.X = 5; }), 1920, 1080, std::nullopt},
        {"KEY", with(ev("KEY"), [](auto& e) { e.Key = 65; }), 1920, 1080, std::nullopt},
        {"empty kind", with(ev(""), [](auto& e) { e.Key = 65; }), 1920, 1080, std::nullopt},
        {"unknown kind", ev("scroll"), 1920, 1080, std::nullopt},
        {"scan kept", with(ev("key"), [](auto& e) { e.Key = 65; e.Scan = 0xE01D; }), 0, 0,
         with(ev("key"), [](auto& e) { e.Key = 65; e.Scan = 0xE01D; })},
        {"scan out of range", with(ev("key"), [](auto& e) { e.Key = 65; e.Scan = 0x10000; }), 0, 0,
         with(ev("key"), [](auto& e) { e.Key = 65; })},
        {"text", with(ev("text"), [](auto& e) { e.Text = "ä@€ 😀"; }), 0, 0,
         with(ev("text"), [](auto& e) { e.Text = "ä@€ 😀"; })},
        {"text at the limit", with(ev("text"), [](auto& e) { e.Text = std::string(kMaxTextCharacters, 'x'); }), 0, 0,
         with(ev("text"), [](auto& e) { e.Text = std::string(kMaxTextCharacters, 'x'); })},
        {"text too long", with(ev("text"), [](auto& e) { e.Text = std::string(kMaxTextCharacters + 1, 'x'); }), 0, 0,
         std::nullopt},
        {"empty text", ev("text"), 0, 0, std::nullopt},
        {"text with a line break", with(ev("text"), [](auto& e) { e.Text = "a\nb"; }), 0, 0, std::nullopt},
        {"text with DEL", with(ev("text"), [](auto& e) { e.Text = "a\x7f"; }), 0, 0, std::nullopt},
        {"text with a C1 control", with(ev("text"), [](auto& e) { e.Text = "a\u0085"; }), 0, 0, std::nullopt},
        {"text not UTF-8", with(ev("text"), [](auto& e) { e.Text = "a\xff"; }), 0, 0, std::nullopt},
        {"TEXT", with(ev("TEXT"), [](auto& e) { e.Text = "a"; }), 0, 0, std::nullopt},
        {"4-byte characters at the limit", with(ev("text"), [](auto& e) {
             for (std::size_t i = 0; i < kMaxTextCharacters; ++i) e.Text += "😀";
         }),
         0, 0, with(ev("text"), [](auto& e) {
             for (std::size_t i = 0; i < kMaxTextCharacters; ++i) e.Text += "😀";
         })},
        {"megabytes of text", with(ev("text"), [](auto& e) { e.Text = std::string(4 << 20, 'x'); }), 0, 0,
         std::nullopt},
        {"text on a key is dropped", with(ev("key"), [](auto& e) { e.Key = 65; e.Text = "a"; }), 0, 0,
         with(ev("key"), [](auto& e) { e.Key = 65; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeInput(c.in, c.width, c.height), c.want);
    }
}

TEST(InputEvent, JsonLeavesOutZeroFieldsButKindAndRoundTrips) {
    EXPECT_EQ(encodeInputEvent({}), R"({"kind":""})");
    EXPECT_EQ(encodeInputEvent(with(ev("move"), [](auto& e) { e.Y = 5; })), R"({"kind":"move","y":5})");

    const InputEvent full{InputKind::button, -4, 7, 3, true, 65, -120};
    const auto text = encodeInputEvent(full);
    const auto keys = nlohmann::json::parse(text);
    for (const char* k : {"kind", "x", "y", "button", "down", "key", "delta"}) EXPECT_TRUE(keys.contains(k)) << k;
    EXPECT_EQ(decodeInputEvent(text), full);
    EXPECT_EQ(decodeInputEvent(encodeInputEvent(ev("wheel"))), ev("wheel"));

    // Feature "text": its fields only when set, so every other event reads as before.
    EXPECT_EQ(encodeInputEvent(with(ev("text"), [](auto& e) { e.Text = "é"; })), R"({"kind":"text","text":"é"})");
    const InputEvent scanned = with(ev("key"), [](auto& e) { e.Key = 0xDE; e.Down = true; e.Scan = 40; });
    EXPECT_EQ(encodeInputEvent(scanned), R"({"kind":"key","down":true,"key":222,"scan":40})");
    EXPECT_EQ(decodeInputEvent(encodeInputEvent(scanned)), scanned);
    EXPECT_FALSE(decodeInputEvent(R"({"kind":"text","text":5})"));
}

TEST(InputEvent, JsonReadsAnyKeyCaseSkipsUnknownAndNull) {
    auto e = decodeInputEvent(R"({"KIND":"key","Key":65,"DOWN":true,"x":null,"extra":[1,2],"Delta":-3})");
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(*e, with(ev("key"), [](auto& v) { v.Key = 65; v.Down = true; v.Delta = -3; }));
    EXPECT_EQ(decodeInputEvent("{}"), InputEvent{});
}

TEST(InputEvent, KindTextsAreMatchedExactly) {
    for (const char* text : {"Move", "KEY", "", "scroll", "move "}) {
        SCOPED_TRACE(text);
        auto e = decodeInputEvent(std::string(R"({"kind":")") + text + "\"}");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Kind, InputKind::unknown);
    }
    EXPECT_EQ(decodeInputEvent(R"({"kind":"wheel"})")->Kind, InputKind::wheel);
}

TEST(InputEvent, JsonRefusesWrongTypesAndBrokenText) {
    for (const char* text : {R"({"kind":5})", R"({"x":"1"})", R"({"x":1.5})", R"({"x":1e3})", R"({"down":1})",
                             R"({"key":18446744073709551615})", R"({"button":true})", "[]", "null", "{", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeInputEvent(text));
    }
}

}  // namespace
}  // namespace brindle
