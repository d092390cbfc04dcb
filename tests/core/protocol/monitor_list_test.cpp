/*
 * Checks the JSON messages about monitors: the list of them and the choice of one or of "all". The
 * first test fixes the exact text and the way back; the second feeds hand-written lists around the
 * limits to the decoder and then tries the check on a choice by itself.
 */
#include <gtest/gtest.h>

#include "core/protocol/monitor_list.h"
#include "core/protocol/wire_message.h"

namespace brindle::protocol {
namespace {

TEST(MonitorMessages, RoundTripUnderTheirKeys) {
    WireMessage list = messageOfType(MessageType::monitors);
    // The second monitor lies to the left of the first, so its x is negative and must stay so.
    list.Monitors = {{"1", "DP-1", 0, 0, 1920, 1080, true}, {"2", "HDMI-1", -1280, 0, 1280, 1024, false}};
    const std::string text = encodeWireMessage(list);
    EXPECT_EQ(text,
              R"({"type":"monitors","monitors":[{"id":"1","name":"DP-1","x":0,"y":0,"width":1920,"height":1080,)"
              R"("primary":true},{"id":"2","name":"HDMI-1","x":-1280,"y":0,"width":1280,"height":1024,"primary":false}]})");
    auto back = decodeWireJSON(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, list);

    WireMessage choice = messageOfType(MessageType::monitor);
    choice.Monitor = "all";
    EXPECT_EQ(encodeWireMessage(choice), R"({"type":"monitor","monitor":"all"})");
    EXPECT_EQ(*decodeWireJSON(R"({"type":"monitor","monitor":"all"})"), choice);
    // No other message carries either field.
    EXPECT_EQ(encodeWireMessage(messageOfType(MessageType::input)), R"({"type":"input"})");
}

TEST(MonitorMessages, ListsPastTheirBoundsAreRefused) {
    // The extra fields come after the defaults, so a case such as width 8193 contains that key
    // twice. The table relies on the later value counting: the sizes of 8192 pass and 8193 does
    // not.
    auto entry = [](std::string fields) {
        return R"({"type":"monitors","monitors":[{"id":"1","name":"A","x":0,"y":0,"width":800,"height":600)" + fields +
               "}]}";
    };
    struct Case {
        std::string text;
        bool ok;
    };
    std::string seventeen = R"({"type":"monitors","monitors":[)";
    // The ids 1 to 17 are all different, so the list is refused for its length and not for a
    // repeated id.
    for (int i = 1; i <= 17; ++i)
        seventeen += (i > 1 ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","width":1,"height":1})";
    seventeen += "]}";
    // An id of "all" is refused in a list because the choice message gives that word its own
    // meaning. Two monitors with one id are refused as well, since a choice could not tell them
    // apart.
    const Case cases[] = {
        {entry(""), true},
        {entry(R"(,"width":8192,"height":8192,"x":-65536,"y":65536)"), true},
        {entry(R"(,"width":8193)"), false},
        {entry(R"(,"height":0)"), false},
        {entry(R"(,"x":65537)"), false},
        {entry(R"(,"id":"")"), false},
        {entry(R"(,"id":"all")"), false},
        {entry(R"(,"id":"123456789")"), false},
        {entry(R"(,"id":"\u001b[2J")"), false},  // printed by the CLI: no terminal control
        {entry(R"(,"id":"a b")"), false},
        {entry(R"(,"name":")" + std::string(257, 'n') + "\""), false},
        {entry(R"(,"primary":1)"), false},
        {R"({"type":"monitors","monitors":[{"id":"1","width":1,"height":1},{"id":"1","width":1,"height":1}]})", false},
        {R"({"type":"monitors","monitors":{}})", false},
        {seventeen, false},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeWireJSON(c.text).has_value(), c.ok) << c.text;
    // The check sees the string alone, without a list, so a choice that passes may still name a
    // monitor that does not exist.
    EXPECT_TRUE(validMonitorChoice("all"));
    EXPECT_TRUE(validMonitorChoice("2"));
    EXPECT_FALSE(validMonitorChoice(""));
    EXPECT_FALSE(validMonitorChoice("123456789"));
}

}  // namespace
}  // namespace brindle::protocol
