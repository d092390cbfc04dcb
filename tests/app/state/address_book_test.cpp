#include <gtest/gtest.h>

#include "app/state/address_book.h"

namespace brindle::app {
namespace {

using config::DeviceRole;
using config::TrustedDevice;

TrustedDevice host(std::string id, std::string name, bool enabled = true, DeviceRole role = DeviceRole::host) {
    TrustedDevice d;
    d.ID = std::move(id);
    d.Name = std::move(name);
    d.Role = role;
    d.Enabled = enabled;
    return d;
}

TEST(AddressBook, Initials) {
    struct Case {
        const char* name;
        const char* want;
    };
    // Initials take the first letter or digit of the first two words, split at spaces and
    // punctuation: "office-pc 2" gives O and P, and the 2 is left out. With no usable word the
    // answer is "PC". Accented letters are raised too, ß stays as it is, and bytes that are not
    // valid UTF-8 are passed over.
    const Case cases[] = {
        {"office-pc 2", "OP"}, {"3d printer", "3P"}, {".net box", "NB"}, {"", "PC"},   {"  ", "PC"},
        {"-_. .", "PC"},       {"Ann", "A"},         {"(lab) pc", "LP"}, {"élise mac", "ÉM"}, {"ßig one", "ßO"},
        {"a.b.c", "AB"},       {"__x__", "X"},       {"!!! ?", "PC"},    {"\xff\xfe pc", "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(initials(c.name), c.want);
    }
}

TEST(AddressBook, DisplayNameFallsBackToTheID) {
    // Blank names are replaced by the ID, but a name with any text keeps its outer spaces.
    EXPECT_EQ(displayName(host("QEL-A", " Office ")), " Office ");
    EXPECT_EQ(displayName(host("QEL-A", " \t")), "QEL-A");
    const std::vector<TrustedDevice> list{host("QEL-A", "Lab", false), host("QEL-A", "Desk", true, DeviceRole::controller),
                                          host("QEL-B", "Den")};
    EXPECT_EQ(trustedNameIn(list, "QEL-B"), "Den");
    EXPECT_EQ(trustedNameIn(list, "QEL-A"), "QEL-A");  // disabled host and controller records do not count
}

TrustedDevice renamed(std::string id, std::string name, std::string given) {
    TrustedDevice d = host(std::move(id), std::move(name));
    d.DisplayName = std::move(given);
    return d;
}

// A name given here wins; cards that would read the same are told apart by their ID's first
// group; a rename is cleaned, and the PC's own name (or nothing) means no name of its own.
TEST(AddressBook, GivenNamesAndTitlesThatTellCardsApart) {
    EXPECT_EQ(displayName(renamed("QEL-A", "DESKTOP-1", "Reception")), "Reception");
    EXPECT_EQ(displayName(renamed("QEL-A", "DESKTOP-1", "  ")), "DESKTOP-1");
    EXPECT_EQ(trustedNameIn({renamed("QEL-A", "DESKTOP-1", "Reception")}, "QEL-A"), "Reception");

    const std::vector<TrustedDevice> hosts{
        host("QEL-MZUHV-LPYMK-6XO3EP", "Office PC"), host("QEL-AAAAA-BBBBB-CCCCCC", "office pc "),
        renamed("QEL-DDDDD-EEEEE-FFFFFF", "Office PC", "Front desk"), host("QEL-GGGGG-HHHHH-IIIIII", "Den"),
        host("QEL-JJJJJ-KKKKK-LLLLLL", "")};
    EXPECT_EQ(cardTitles(hosts), (std::vector<std::string>{"Office PC · MZUHV", "office pc  · AAAAA", "Front desk",
                                                           "Den", "QEL-JJJJJ-KKKKK-LLLLLL"}));

    struct Case {
        const char* typed;
        const char* stored;
    };
    const TrustedDevice desk = host("QEL-A", "DESKTOP-1");
    for (const Case c : {Case{"  Reception ", "Reception"}, {"DESKTOP-1", ""}, {" DESKTOP-1 ", ""}, {"   ", ""},
                         {"line\nbreak", "line break"}}) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(renamedDisplayName(desk, c.typed), c.stored);
    }
    EXPECT_EQ(renamedDisplayName(desk, std::string(70, 'x')), std::string(64, 'x'));
}

TEST(AddressBook, SortsConnectedThenOnlineThenByNameWithoutCase) {
    // Eight records go in and six come out: QEL-4 is disabled and QEL-6 is a controller, so
    // neither is listed.
    const std::vector<TrustedDevice> list{
        host("QEL-1", "Bravo"),          host("QEL-2", "alpha"),   host("QEL-3", "Zulu"),
        host("QEL-4", "charlie", false), host("QEL-5", ""),        host("QEL-6", "delta", true, DeviceRole::controller),
        host("QEL-7", "Alpha"),          host("QEL-8", "Yankee"),
    };
    auto online = [](std::string_view id) { return id == "QEL-8" || id == "QEL-1"; };
    std::vector<std::string> got;
    for (const auto& d : sortedHosts(list, "QEL-3", online)) got.push_back(d.ID);
    // Zulu connected; Bravo, Yankee online; then "alpha" and "Alpha" tie and keep their order,
    // and the blank name sorts by its ID.
    EXPECT_EQ(got, (std::vector<std::string>{"QEL-3", "QEL-1", "QEL-8", "QEL-2", "QEL-7", "QEL-5"}));
    EXPECT_TRUE(sortedHosts({}, "", online).empty());
}

TEST(AddressBook, CardStates) {
    // The facts name QEL-A as the active session and QEL-B as the one being connected to; the last
    // argument of cardState says whether the device is online.
    CardFacts f;
    f.activeID = "QEL-A";
    f.bookTargetID = "QEL-B";
    f.clientConnecting = true;
    f.presenceKnown = true;
    EXPECT_EQ(cardState("QEL-A", f, false), CardState::connected);
    EXPECT_EQ(cardState("QEL-B", f, false), CardState::connecting);
    EXPECT_EQ(cardState("QEL-C", f, true), CardState::online);
    EXPECT_EQ(cardState("QEL-C", f, false), CardState::offline);
    // While presence is unknown, a device not seen online is shown as trusted, not as offline.
    f.presenceKnown = false;
    EXPECT_EQ(cardState("QEL-C", f, false), CardState::trusted);
    // The target ID is still set, but it counts only while a connection is being made.
    f.clientConnecting = false;
    EXPECT_EQ(cardState("QEL-B", f, false), CardState::trusted);
    f.activeID.clear();
    EXPECT_EQ(cardState("", f, false), CardState::trusted);  // no session: an empty ID is not "connected"

    EXPECT_STREQ(cardLook(CardState::connected).buttonText, "Open");
    EXPECT_STREQ(cardLook(CardState::connecting).label, "Connecting…");
    // An offline card uses different colours for its dot and its label.
    EXPECT_EQ(cardLook(CardState::offline).dotColor, colorOffline);
    EXPECT_EQ(cardLook(CardState::offline).labelColor, colorTextSecondary);
    EXPECT_EQ(cardLook(CardState::online).dotColor, colorOnline);
    EXPECT_FALSE(cardLook(CardState::trusted).avatarLit);
}

}  // namespace
}  // namespace brindle::app
