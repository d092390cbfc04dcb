/*
 * Checks the rules that decide how the program starts, as plain functions over arguments and
 * settings. parseAppMode turns the command line into a mode, startupActions combines that mode
 * with the stored configuration, and firstShow picks the window's first state from the mode alone.
 * Nothing is launched or dialled here.
 */
#include "app/state/startup_rules.h"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

TEST(ParseAppMode, FlagsAfterTheProgramName) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        AppMode want;
    };
    // A flag must be the whole argument once case and surrounding white space are set aside, so
    // "--kiosk=1" and "-kiosk" do not count. Unknown arguments are passed over without spoiling a
    // flag beside them.
    const Case cases[] = {
        {"no arguments", {"brindle.exe"}, {false, false}},
        {"kiosk implies background", {"brindle.exe", "--kiosk"}, {true, true}},
        {"upper case", {"brindle.exe", "--KIOSK"}, {true, true}},
        {"surrounding white space", {"brindle.exe", "  --kiosk  "}, {true, true}},
        {"tabs and newlines", {"brindle.exe", "\t--background\n"}, {false, true}},
        {"mixed case background", {"brindle.exe", "--Background"}, {false, true}},
        {"both together", {"brindle.exe", "--background", "--kiosk"}, {true, true}},
        {"unknown arguments", {"brindle.exe", "--verbose", "kiosk", "-kiosk", "--kiosk=1", ""}, {false, false}},
        {"unknown beside a flag", {"brindle.exe", "--foo", "--background", "bar"}, {false, true}},
        {"the program name is not an argument", {"--kiosk"}, {false, false}},
        {"empty list", {}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppMode got = parseAppMode(c.args);
        EXPECT_EQ(got.kioskMode, c.want.kioskMode);
        EXPECT_EQ(got.backgroundMode, c.want.backgroundMode);
    }
}

TEST(StartupActions, FollowSettingsAndMode) {
    struct Case {
        const char* name;
        std::string relay;
        bool listenOnOpen;
        bool startWithWindows;
        AppMode mode;
        StartupActions want;
    };
    // Starting with Windows or kiosk mode sets both expected flags; a relay address or listening
    // on open sets only the second. A relay address of nothing but white space counts as none.
    const Case cases[] = {
        {"nothing set", "", false, false, {}, {false, false}},
        {"relay address", "wss://relay.example.net/ws", false, false, {}, {false, true}},
        {"blank relay address", " \t ", false, false, {}, {false, false}},
        {"listen on open", "", true, false, {}, {false, true}},
        {"start with Windows", "", false, true, {}, {true, true}},
        {"kiosk", "", false, false, {true, true}, {true, true}},
        {"background alone", "", false, false, {false, true}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh configuration for each case keeps one case's settings out of the next.
        config::AppConfig cfg;
        cfg.RelayURL = c.relay;
        cfg.StartListeningOnOpen = c.listenOnOpen;
        cfg.StartWithWindows = c.startWithWindows;
        EXPECT_EQ(startupActions(cfg, c.mode), c.want);
    }
    // The pinned host is dialled at start-up unless the user ended its session last time.
    config::AppConfig pinned;
    pinned.PinnedHostID = "QEL-AAAAA-AAAAA-AAAAAA";
    EXPECT_TRUE(startupActions(pinned, {}).autoReconnect);
    // The pinned ID stays in place; this flag alone holds the dialling back.
    pinned.PinnedHostDisconnected = true;
    EXPECT_FALSE(startupActions(pinned, {}).autoReconnect);
    EXPECT_EQ(firstShow({false, false}), FirstShow::shown);
    // Background alone still leaves a minimized window; kiosk mode hides it.
    EXPECT_EQ(firstShow({false, true}), FirstShow::minimized);
    EXPECT_EQ(firstShow({true, true}), FirstShow::hidden);
}

}  // namespace
}  // namespace brindle::app
