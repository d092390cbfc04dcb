// The UI's smaller rules: automatic reconnection, the settings fields, the tray tip, what the
// view releases, and paint coalescing.
#include <gtest/gtest.h>

#include <thread>

#include "app/state/auto_reconnect.h"
#include "app/state/held_input.h"
#include "app/state/settings_rules.h"
#include "app/state/tray_tip.h"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;

TEST(AutoReconnect, IntervalsAndWhenToStop) {
    const SteadyTime t0{};
    const SteadyTime now = t0 + 1h;
    // These facts alone allow an attempt, so each case below changes only what its name says.
    ReconnectFacts armed;
    armed.targetID = "QEL-A";
    armed.targetTrusted = true;

    struct Case {
        const char* name;
        std::function<void(ReconnectFacts&)> change;
        std::optional<SteadyTime> last;
        ReconnectStep want;
    };
    // The middle value is the time of the last attempt, and none means there is nothing to wait
    // for. The limits are inclusive: without a relay 19 s waits and 20 s attempts. A known offline
    // target waits even with no earlier attempt. Wait keeps the target for a later check, while
    // disarm is the answer when a session is active or the trust is gone.
    const Case cases[] = {
        {"disarmed", [](ReconnectFacts& f) { f.targetID.clear(); }, std::nullopt, ReconnectStep::wait},
        {"no engine", [](ReconnectFacts& f) { f.haveEngine = false; }, std::nullopt, ReconnectStep::wait},
        {"first attempt at once", [](ReconnectFacts&) {}, std::nullopt, ReconnectStep::attempt},
        {"a session is active", [](ReconnectFacts& f) { f.activeID = "QEL-B"; }, std::nullopt, ReconnectStep::disarm},
        {"attempt under way", [](ReconnectFacts& f) { f.clientConnecting = true; }, std::nullopt, ReconnectStep::wait},
        {"no longer trusted", [](ReconnectFacts& f) { f.targetTrusted = false; }, std::nullopt, ReconnectStep::disarm},
        {"no relay: 20 s", [](ReconnectFacts&) {}, now - 19s, ReconnectStep::wait},
        {"no relay: after 20 s", [](ReconnectFacts&) {}, now - 20s, ReconnectStep::attempt},
        {"relay, presence unknown: 15 s", [](ReconnectFacts& f) { f.relayConfigured = true; }, now - 14s,
         ReconnectStep::wait},
        {"relay, presence unknown: after 15 s", [](ReconnectFacts& f) { f.relayConfigured = true; }, now - 15s,
         ReconnectStep::attempt},
        {"relay, offline: waits", [](ReconnectFacts& f) { f.relayConfigured = f.presenceKnown = true; }, std::nullopt,
         ReconnectStep::wait},
        {"relay, online: 6 s",
         [](ReconnectFacts& f) { f.relayConfigured = f.presenceKnown = f.targetOnline = true; }, now - 5s,
         ReconnectStep::wait},
        {"relay, online: after 6 s",
         [](ReconnectFacts& f) { f.relayConfigured = f.presenceKnown = f.targetOnline = true; }, now - 6s,
         ReconnectStep::attempt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one change from leaking into the next.
        ReconnectFacts f = armed;
        c.change(f);
        EXPECT_EQ(maybeAutoReconnect(f, c.last, now), c.want);
    }
}

TEST(SettingsRules, RelayField) {
    EXPECT_EQ(relayFieldValue("  wss://relay.example.com/ws#abc  "), "wss://relay.example.com/ws#abc");
    // The placeholder text counts as an empty field, so it cannot be taken for an address.
    EXPECT_EQ(relayFieldValue(relayPlaceholder), "");
    EXPECT_EQ(relayFieldValue(" \t"), "");
    // The field shows the effective address; untouched, nothing is saved (a managed or built-in
    // address must not be copied into the user's file).
    EXPECT_FALSE(relayFieldChanged("wss://managed.example/ws", " wss://managed.example/ws"));
    // Emptying the field is a change too, as the effective address was not empty.
    EXPECT_TRUE(relayFieldChanged("", "wss://managed.example/ws"));
    EXPECT_TRUE(relayFieldChanged("wss://b.example/ws", "wss://a.example/ws"));
    EXPECT_FALSE(relayFieldChanged("", ""));
}

TEST(SettingsRules, PortField) {
    struct Case {
        const char* text;
        std::optional<int> want;
    };
    // Spaces around the number are dropped, and the rest must be digits giving 1 to 65535. Leading
    // zeros are accepted, so "00080" is 80, while "8o" is refused as a whole and not read as 8.
    for (const Case c : {Case{"56321", 56321}, {" 80 ", 80}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt},
                         {"65536", std::nullopt}, {"", std::nullopt}, {"8o", std::nullopt}, {"-1", std::nullopt},
                         {"123456", std::nullopt}, {"00080", 80}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePortField(c.text), c.want);
    }
}

TEST(TrayTip, TextAndLength) {
    EXPECT_EQ(trayTipText("QEL-A", "Ready", ""), "QEL-A • Ready");
    // A peer's name takes the place of the status text, so "Ready" is not shown during a session.
    EXPECT_EQ(trayTipText("QEL-A", "Ready", "Den"), "QEL-A • Controlling Den");
    EXPECT_EQ(trayTipText("", "Ready", ""), "Ready");
    // An empty tip is replaced by a fixed text.
    EXPECT_EQ(fitTrayTip(""), "Corvanel Brindle 0.6.2");
    EXPECT_EQ(fitTrayTip(std::string(200, 'x')), std::string(127, 'x'));
    // "•" is one character; a character outside the basic plane takes two of the 127 units.
    EXPECT_EQ(fitTrayTip(std::string(126, 'x') + "••"), std::string(126, 'x') + "•");
    // 126 units plus a pair makes 128, one too many. The whole character is dropped, since cutting
    // at 127 would leave half a pair.
    EXPECT_EQ(fitTrayTip(std::string(126, 'x') + "\xF0\x9F\x98\x80"), std::string(126, 'x'));
}

TEST(HeldInput, ReleasesWhatIsStillDown) {
    using protocol::InputEvent;
    using protocol::InputKind;
    HeldInput held;
    auto key = [](std::int64_t vk, bool down) { return InputEvent{InputKind::key, 0, 0, 0, down, vk, 0}; };
    auto button = [](std::int64_t b, bool down) { return InputEvent{InputKind::button, 500, 600, b, down, 0, 0}; };
    held.sent(key(0xA4, true));  // Alt
    held.sent(key(0x46, true));  // F
    // A repeat does not add a second hold: the single release below is enough to clear the key.
    held.sent(key(0x46, true));  // a repeat
    held.sent(key(0x46, false));
    held.sent(key(0x12, true));
    held.sent(button(1, true));
    held.sent(button(2, true));
    held.sent(button(2, false));
    // A wheel event has no matching release, so it leaves nothing held.
    held.sent(InputEvent{InputKind::wheel, 0, 0, 0, false, 0, 120});
    const auto released = held.releaseAll();
    // Keys come before buttons, and 0x12 before 0xA4 although it was pressed later, so this is not
    // the order of pressing. The button's release carries 0, 0 and not the 500, 600 where it went
    // down.
    EXPECT_EQ(released, (std::vector<InputEvent>{key(0x12, false), key(0xA4, false),
                                                 InputEvent{InputKind::button, 0, 0, 1, false, 0, 0}}));
    // releaseAll also empties the record, so a second call sends no release twice.
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(held.releaseAll().empty());
}

}  // namespace
}  // namespace brindle::app
