/*
 * Table test for parseAppMode: each row pairs an argument list, program name included, with the
 * two flags it must give. The rows fix that matching ignores case and surrounding white space,
 * that unknown arguments have no effect, and that the first entry is skipped even when it looks
 * like a flag.
 */
#include "app/app_mode.h"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

TEST(ParseAppMode, FlagsAfterTheProgramName) {
    struct Case {
        const char* name;
        QStringList args;
        AppMode want;
    };
    // In each result kioskMode comes first and backgroundMode second, so {false, true} is
    // background alone.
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

}  // namespace
}  // namespace brindle::app
