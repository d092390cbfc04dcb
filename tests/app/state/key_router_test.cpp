#include "app/state/key_router.h"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

using protocol::InputEvent;
using protocol::InputKind;

InputEvent key(std::int64_t vk, bool down, std::int64_t scan) {
    InputEvent e{InputKind::key, 0, 0, 0, down, vk};
    e.Scan = scan;
    return e;
}
InputEvent text(std::string t) {
    InputEvent e{InputKind::text};
    e.Text = std::move(t);
    return e;
}
using Events = std::vector<InputEvent>;

// What goes out for one key's press and release, with "text" off and on.
TEST(KeyRouter, PrintableKeysGoAsTextOnlyWhenTheSessionTakesItAndNotAsShortcuts) {
    struct Case {
        const char* name;
        LocalKey k;
        Events off, on;  // press and release together
    };
    const LocalKey ae{0xDE, 40, "ä"};
    const LocalKey at{'Q', 16, "@"};  // AltGr+Q on a German keyboard: AltGr is not a shortcut
    LocalKey ctrlA{'A', 30, "\x01", true};
    LocalKey altE{'E', 18, "e", true};
    LocalKey dead{0xDC, 41, "", false, true};
    LocalKey enter{0x0D, 28, "\r"};
    LocalKey shift{0xA0, 42, ""};
    const Case cases[] = {
        {"ä", ae, {key(0xDE, true, 40), key(0xDE, false, 40)}, {text("ä")}},
        {"@ through AltGr", at, {key('Q', true, 16), key('Q', false, 16)}, {text("@")}},
        {"Ctrl+A", ctrlA, {key('A', true, 30), key('A', false, 30)}, {key('A', true, 30), key('A', false, 30)}},
        {"Alt+E", altE, {key('E', true, 18), key('E', false, 18)}, {key('E', true, 18), key('E', false, 18)}},
        {"dead circumflex", dead, {key(0xDC, true, 41), key(0xDC, false, 41)}, {}},
        {"Enter", enter, {key(0x0D, true, 28), key(0x0D, false, 28)}, {key(0x0D, true, 28), key(0x0D, false, 28)}},
        {"Shift", shift, {key(0xA0, true, 42), key(0xA0, false, 42)}, {key(0xA0, true, 42), key(0xA0, false, 42)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool on : {false, true}) {
            KeyRouter r;
            Events got = r.press(c.k, on);
            for (const InputEvent& e : r.release(c.k, on)) got.push_back(e);
            EXPECT_EQ(got, on ? c.on : c.off) << (on ? "text on" : "text off");
        }
    }
}

TEST(KeyRouter, AReleaseFollowsHowItsPressWent) {
    KeyRouter r;
    // Pressed as text, released after Ctrl went down: still nothing to release.
    EXPECT_EQ(r.press({0xDE, 40, "ä"}, true), Events{text("ä")});
    EXPECT_EQ(r.press({0xDE, 40, "ä"}, true), Events{text("ä")});  // auto-repeat types again
    EXPECT_TRUE(r.release({0xDE, 40, "ä", true}, true).empty());
    // Pressed as a shortcut, released without Ctrl: the key goes up as it went down.
    EXPECT_EQ(r.press({'A', 30, "\x01", true}, true), Events{key('A', true, 30)});
    EXPECT_EQ(r.release({'A', 30, "a"}, true), Events{key('A', false, 30)});
    // The character a dead key leads to arrives on the next key, composed.
    EXPECT_TRUE(r.press({0xDD, 13, "", false, true}, true).empty());
    EXPECT_EQ(r.press({'E', 18, "é"}, true), Events{text("é")});
    EXPECT_TRUE(r.release({0xDD, 13, "", false, true}, true).empty());
    EXPECT_TRUE(r.release({'E', 18, "e"}, true).empty());
    // Pressed as text, never released (the view lost the keyboard), then pressed as a shortcut:
    // its release goes out.
    EXPECT_EQ(r.press({'S', 31, "s"}, true), Events{text("s")});
    EXPECT_EQ(r.press({'S', 31, "\x13", true}, true), Events{key('S', true, 31)});
    EXPECT_EQ(r.release({'S', 31, "\x13", true}, true), Events{key('S', false, 31)});
    EXPECT_EQ(r.press({'D', 32, "d"}, true), Events{text("d")});
    r.forget();
    EXPECT_EQ(r.press({'D', 32, "\x04", true}, true), Events{key('D', true, 32)});
    EXPECT_EQ(r.release({'D', 32, "\x04", true}, true), Events{key('D', false, 32)});
    // A key without a code and without text sends nothing.
    EXPECT_TRUE(r.press({0, 0, ""}, true).empty());
    EXPECT_TRUE(r.release({0, 0, ""}, false).empty());
}

}  // namespace
}  // namespace brindle::app
