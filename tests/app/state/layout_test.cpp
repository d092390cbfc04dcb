// The layout numbers of the windows, at 96 DPI and scaled, through the same functions that
// place the widgets.
#include <gtest/gtest.h>

#include "app/state/book_layout.h"
#include "app/state/main_layout.h"
#include "app/state/session_layout.h"
#include "app/state/settings_layout.h"

namespace brindle::app {
namespace {

TEST(Scale, RoundsToTheNearestPixel) {
    EXPECT_EQ(Scale(96)(12), 12);
    EXPECT_EQ(Scale(144)(12), 18);
    // 10 × 120 / 96 is 12.5, which goes up to 13; 22 gives 27.5 and so 28, while 1 gives 1.25 and
    // stays 1.
    EXPECT_EQ(Scale(120)(10), 13);
    EXPECT_EQ(Scale(120)(22), 28);
    EXPECT_EQ(Scale(120)(1), 1);
    // 71 and below are not believed.
    EXPECT_EQ(Scale(0).dpi(), 96);
    EXPECT_EQ(Scale(71).dpi(), 96);
    EXPECT_EQ(Scale(72).dpi(), 72);
    // A first value that is too low to be believed gives way to the second, here 120.
    EXPECT_EQ(usableDpi(50, 120), 120);
}

TEST(MainLayout, SidebarWidthIsBoundedAndScaled) {
    struct Case {
        int dpi, width, sidebar;
    };
    // Between its bounds the sidebar takes 32 % of the width: 1100 gives 352. At 900 that would be
    // 288, so the minimum of 300 holds, and at 1400 it would be 448, so the maximum of 380 does.
    // The bounds scale with the DPI, to 450 and 570 at 144.
    for (const Case c : {Case{96, 900, 300}, {96, 1100, 352}, {96, 1400, 380}, {96, 820, 300}, {144, 1650, 528},
                         {144, 2400, 570}, {144, 1000, 450}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(sidebarRightFor(c.width, Scale(c.dpi)), c.sidebar);
    }
}

TEST(MainLayout, FullHeightAtNinetySixDpi) {
    const MainLayout l = layoutMainWindow(1100, 720, Scale(96), false);
    EXPECT_FALSE(l.compact);
    EXPECT_EQ(l.margin, 28);
    // The other sidebar rectangles keep 28 inside it, from 28 to 324. The right pane begins 40
    // after it, at 392, and ends 40 before the window's edge, at 1060.
    EXPECT_EQ(l.sidebar, (Rect{0, 0, 352, 720}));
    EXPECT_EQ(l.brandIcon, (Rect{28, 28, 76, 76}));
    EXPECT_EQ(l.brandName, (Rect{88, 27, 324, 58}));
    EXPECT_EQ(l.thisPcLabel, (Rect{28, 116, 324, 134}));
    EXPECT_EQ(l.copyLink, (Rect{244, 112, 324, 138}));
    EXPECT_EQ(l.idBox, (Rect{28, 142, 324, 196}));
    EXPECT_EQ(l.passwordLabel, (Rect{28, 224, 324, 242}));
    EXPECT_EQ(l.newPasswordLink, (Rect{204, 220, 324, 246}));
    EXPECT_EQ(l.passwordBox, (Rect{28, 250, 324, 314}));
    EXPECT_EQ(l.pairingHint, (Rect{28, 324, 324, 362}));
    EXPECT_EQ(l.hostStatus, (Rect{28, 374, 324, 396}));
    EXPECT_EQ(l.footer, (Rect{28, 674, 324, 692}));
    // The button hangs from the footer, not from the rows above it: 674 - 46 = 628, which leaves
    // 12 between its bottom and the footer.
    EXPECT_EQ(l.settingsButton, (Rect{28, 628, 140, 662}));
    EXPECT_EQ(l.remoteHeading, (Rect{392, 34, 1060, 62}));
    // The button is fixed to the right edge with a width of 136. The address box takes what is
    // left, up to a gap of 12, so it is the part that grows with the window.
    EXPECT_EQ(l.connectButton, (Rect{924, 72, 1060, 124}));
    EXPECT_EQ(l.addressBox, (Rect{392, 72, 912, 124}));
    EXPECT_FALSE(l.passwordShown);
    EXPECT_EQ(l.clientStatus, (Rect{392, 136, 1060, 158}));
    EXPECT_EQ(l.bookHeading, (Rect{392, 188, 1060, 214}));
    EXPECT_EQ(l.addressBook, (Rect{392, 228, 1060, 692}));
}

TEST(MainLayout, PasswordRowPushesTheRestDown) {
    const MainLayout l = layoutMainWindow(1100, 720, Scale(96), true);
    EXPECT_TRUE(l.passwordShown);
    // The row is 46 high with a gap of 12 below, so what follows moves down by 58: the client
    // status from 136 to 194 and the address book from 228 to 286.
    EXPECT_EQ(l.passwordFieldBox, (Rect{392, 136, 592, 182}));
    EXPECT_EQ(l.passwordHint, (Rect{608, 136, 1060, 182}));
    EXPECT_EQ(l.clientStatus, (Rect{392, 194, 1060, 216}));
    EXPECT_EQ(l.addressBook.top, 286);
}

TEST(MainLayout, CompactBelowSixHundredFortyHasNoPairingHint) {
    const MainLayout tall = layoutMainWindow(1100, 640, Scale(96), false);
    EXPECT_FALSE(tall.compact);
    const MainLayout l = layoutMainWindow(1100, 639, Scale(96), false);
    EXPECT_TRUE(l.compact);
    EXPECT_EQ(l.margin, 22);
    EXPECT_TRUE(isEmpty(l.pairingHint));
    EXPECT_EQ(l.thisPcLabel.top, 22 + 48 + 24);
    EXPECT_EQ(rectHeight(l.idBox), 46);
    EXPECT_EQ(rectHeight(l.passwordBox), 54);
    // With the hint gone, the status line moves up to 10 below the password box.
    EXPECT_EQ(l.hostStatus.top, l.passwordBox.bottom + 10);
    // At 144 DPI compact starts below 960.
    EXPECT_TRUE(layoutMainWindow(1650, 959, Scale(144), false).compact);
    EXPECT_FALSE(layoutMainWindow(1650, 960, Scale(144), false).compact);
}

// The narrowest sidebar (300 at 900 wide: 250 for the header line) with texts of given widths.
TEST(MainLayout, NewPasswordLinkNeverCoversTheLabel) {
    struct Case {
        const char* name;
        HeaderTexts texts;
        Rect link;
        int hostStatusTop;
    };
    // Compact, the header line runs from 22 to 272. The link gets its text width plus 4 and is
    // aligned to the right: 85 gives 89, so it starts at 183. In the last case 150 + 111 is more
    // than 250, so the link goes below the box and the status line moves down by 30, to 304.
    // Widths of zero mean not measured, and the link keeps its 120.
    const Case cases[] = {
        {"unknown widths: as before", {}, {152, 180, 272, 206}, 274},
        {"both fit: the link as wide as its text", {125, 85}, {183, 180, 272, 206}, 274},
        {"too wide together: the link under the password box", {150, 107}, {161, 268, 272, 294}, 304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MainLayout l = layoutMainWindow(900, 600, Scale(96), false, c.texts);
        ASSERT_TRUE(l.compact);
        EXPECT_EQ(l.newPasswordLink, c.link);
        EXPECT_EQ(l.hostStatus.top, c.hostStatusTop);
        // Neither is cut: the label's text ends before the link begins, or they are on two lines.
        if (c.texts.passwordLabel > 0) {
            EXPECT_TRUE(l.passwordLabel.left + c.texts.passwordLabel < l.newPasswordLink.left ||
                        l.newPasswordLink.top >= l.passwordBox.bottom);
        }
    }
}

TEST(MainLayout, SettingsButtonNeverOverlapsTheStatusLine) {
    // Short and compact: footer top - 46 would run into the status line.
    const MainLayout l = layoutMainWindow(820, 380, Scale(96), false);
    // When the window is too short, the status line decides the position: the button moves below
    // it and is not made smaller.
    EXPECT_EQ(l.settingsButton.top, l.hostStatus.bottom + 8);
    EXPECT_EQ(rectHeight(l.settingsButton), 34);
}

TEST(MainLayout, MinimumSizeIsLimitedToTheWorkArea) {
    EXPECT_EQ(mainWindowMinimum(Scale(96), 1920, 1040).width, 820);
    EXPECT_EQ(mainWindowMinimum(Scale(96), 1920, 1040).height, 540);
    // Scaled to 144 DPI the minimum would be 1230 × 810, which does not fit in 1000 × 700, so the
    // work area becomes the minimum.
    EXPECT_EQ(mainWindowMinimum(Scale(144), 1000, 700).width, 1000);
    EXPECT_EQ(mainWindowMinimum(Scale(144), 1000, 700).height, 700);
    // A work area of zero sets no limit; otherwise the minimum would shrink to nothing.
    EXPECT_EQ(mainWindowMinimum(Scale(96), 0, 0).width, 820);
}

TEST(SessionLayout, ToolbarAndButtons) {
    const SessionLayout l = layoutSessionWindow(1000, 700, false, false, Scale(96));
    // The buttons are laid out from the right edge: 12 of margin, then widths of 108, 124 and 112
    // with gaps of 8. Each is 28 high and centred in the bar of 40.
    EXPECT_EQ(l.disconnectButton, (Rect{880, 6, 988, 34}));
    EXPECT_EQ(l.fullScreenButton, (Rect{748, 6, 872, 34}));
    EXPECT_EQ(l.connectionButton, (Rect{628, 6, 740, 34}));
    EXPECT_EQ(l.toolbar, (Rect{0, 0, 1000, 40}));
    EXPECT_TRUE(l.toolbarVisible);
    EXPECT_EQ(l.view, (Rect{0, 40, 1000, 700}));
    EXPECT_EQ(sessionBarHeight(Scale(144)), 60);

    // In full screen the hidden toolbar takes no room, so the view starts at 0 instead of 40.
    const SessionLayout full = layoutSessionWindow(1920, 1080, true, false, Scale(96));
    EXPECT_FALSE(full.toolbarVisible);
    EXPECT_EQ(full.view, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(layoutSessionWindow(1920, 1080, true, true, Scale(96)).toolbarVisible);
}

TEST(SessionLayout, FullScreenToolbarRevealAndHide) {
    struct Case {
        int dpi, y;
        bool revealed;
        ToolbarChange want;
    };
    // The two limits lie far apart so that the toolbar does not flicker at one edge: it appears at
    // y 2 or above and goes only below 88. Both scale, so at 144 DPI they are 3 and 132, and the
    // limit itself still counts as inside.
    const Case cases[] = {
        {96, 2, false, ToolbarChange::reveal}, {96, 3, false, ToolbarChange::none},
        {96, 0, false, ToolbarChange::reveal}, {144, 3, false, ToolbarChange::reveal},
        {144, 4, false, ToolbarChange::none},  {96, 88, true, ToolbarChange::none},
        {96, 89, true, ToolbarChange::hide},   {96, 40, true, ToolbarChange::none},
        {144, 132, true, ToolbarChange::none}, {144, 133, true, ToolbarChange::hide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, y " << c.y);
        EXPECT_EQ(fullscreenToolbarHover(c.y, c.revealed, Scale(c.dpi)), c.want);
    }
}

TEST(SessionLayout, PlacementAndRestore) {
    // The window takes 88 % of the width and 90 % of the height, centred, with fractions cut off:
    // 1689.6 becomes 1689, and (1920 - 1689) / 2 = 115.5 becomes 115.
    EXPECT_EQ(sessionInitialPlacement(Rect{0, 0, 1920, 1040}), (Rect{115, 52, 115 + 1689, 52 + 936}));
    EXPECT_EQ(sessionRestoreRect(Rect{}), (Rect{80, 80, 1360, 860}));
    // A width of zero is enough to count as empty, even with a real height, and the default place
    // is used.
    EXPECT_EQ(sessionRestoreRect(Rect{10, 10, 10, 500}), (Rect{80, 80, 1360, 860}));
    EXPECT_EQ(sessionRestoreRect(Rect{5, 6, 700, 800}), (Rect{5, 6, 700, 800}));
    const SessionBarText t = layoutSessionBarText(1000, 40, 5000, Scale(96));
    EXPECT_EQ(t.dotX, 20);
    EXPECT_EQ(t.name.left, 34);
    EXPECT_EQ(t.name.right, 1000 - (16 + 112 + 8 + 124 + 8 + 108 + 12));  // a long name stops at the buttons
    // The hint follows the measured name, not the room reserved for it: 34 + 80 + 14 = 128.
    EXPECT_EQ(layoutSessionBarText(1000, 40, 80, Scale(96)).hint.left, 34 + 80 + 14);
}

TEST(SettingsLayout, FixedSizeAndDoneButton) {
    const SettingsLayout l = layoutSettingsWindow(Scale(96));
    EXPECT_EQ(l.clientWidth, 500);
    // Taller than the first 460 by the trusted PCs section, which comes before "Done".
    EXPECT_EQ(l.clientHeight, 720);
    // The sections stack downwards, so a change in one moves those below it. The toggles are 30
    // high and 8 apart, the list starts 10 after the last one, and the button 18 after the list.
    // Its bottom at 692 plus a margin of 28 gives the client height of 720.
    EXPECT_EQ(l.trustedLabel, (Rect{28, 374, 472, 392}));
    EXPECT_EQ(l.askToggle, (Rect{28, 398, 472, 428}));
    EXPECT_EQ(l.securePairingToggle, (Rect{28, 436, 472, 466}));
    EXPECT_EQ(l.shareClipboardToggle, (Rect{28, 474, 472, 504}));
    EXPECT_EQ(l.trustedList, (Rect{28, 514, 472, 634}));
    EXPECT_EQ(l.doneButton, (Rect{360, 652, 472, 692}));
    EXPECT_EQ(l.revealLink, (Rect{352, 288, 472, 314}));
    EXPECT_EQ(l.portBox, (Rect{28, 148, 148, 188}));
    EXPECT_EQ(l.listenButton, (Rect{160, 148, 320, 188}));
    EXPECT_EQ(l.startListeningToggle.top, 204);
    EXPECT_EQ(l.startWithSystemToggle.top, 242);
    EXPECT_EQ(l.relayBox, (Rect{28, 316, 472, 356}));
    const SettingsLayout big = layoutSettingsWindow(Scale(144));
    EXPECT_EQ(big.clientWidth, 750);
    EXPECT_EQ(big.clientHeight, 1080);
}

TEST(BookLayout, ColumnsFollowTheWidth) {
    struct Case {
        int width, columns, cardWidth;
    };
    // A card needs at least 260, with 14 between cards. Two need 2 × 260 + 14 = 534, so 533 falls
    // back to one card over the full width. At 822 three fit, each (822 - 28) / 3 = 264, rounded
    // down. Even a width of 100 keeps one column.
    for (const Case c : {Case{560, 2, 273}, {534, 2, 260}, {533, 1, 533}, {100, 1, 100}, {822, 3, 264}}) {
        SCOPED_TRACE(c.width);
        const BookGrid g = bookGrid(c.width, Scale(96));
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.cardWidth, c.cardWidth);
    }
}

TEST(BookLayout, CardsHitTestAndScroll) {
    const std::vector<std::string> ids{"A", "B", "C"};
    const auto hits = layoutBookCards(ids, 560, 0, Scale(96));
    ASSERT_EQ(hits.size(), 3u);
    // The second card starts at 273 + 14 = 287; the third wraps to the next row at 108 + 14 = 122.
    EXPECT_EQ(hits[1].Card, (Rect{287, 0, 560, 108}));
    EXPECT_EQ(hits[2].Card, (Rect{0, 122, 273, 230}));
    EXPECT_EQ(hits[1].Remove, (Rect{524, 10, 550, 36}));
    EXPECT_EQ(bookHitTest(hits, 300, 50), (BookHit{1, false}));
    // The second field tells the remove button from the rest of the card, as its rectangle lies
    // inside the card's.
    EXPECT_EQ(bookHitTest(hits, 530, 20), (BookHit{1, true}));
    EXPECT_EQ(bookHitTest(hits, 280, 50), (BookHit{}));  // the gap
    EXPECT_EQ(bookHitTest(hits, 560, 50), (BookHit{}));  // right edge is outside

    // Two rows of 108 with a 14 gap in 150 pixels: 80 to scroll.
    EXPECT_EQ(maxBookScroll(3, 560, 150, Scale(96)), 80);
    // A single row of 108 fits in 150, and the result stops at 0 instead of going negative.
    EXPECT_EQ(maxBookScroll(2, 560, 150, Scale(96)), 0);
    EXPECT_EQ(scrollAfterWheel(0, 120, Scale(96)), 0);     // never above the top
    EXPECT_EQ(scrollAfterWheel(0, -120, Scale(96)), 48);   // one notch down
    // A full notch of 120 is 48 pixels, so 60 scrolls up by 24, from 100 to 76.
    EXPECT_EQ(scrollAfterWheel(100, 60, Scale(96)), 76);   // half a notch
    EXPECT_EQ(scrollAfterWheel(0, -1, Scale(96)), 0);      // truncates toward zero
    const auto scrolled = layoutBookCards(ids, 560, 80, Scale(96));
    // Scrolling shifts the rectangles themselves. The first card now spans -80 to 28, and the part
    // still inside keeps it visible.
    EXPECT_EQ(scrolled[0].Card.top, -80);
    EXPECT_TRUE(cardVisible(scrolled[0].Card, 150));
    EXPECT_FALSE(cardVisible(Rect{0, -200, 10, -1}, 150));
}

TEST(BookLayout, CardParts) {
    const Rect card{0, 0, 273, 108};
    const Rect remove{237, 10, 263, 36};
    const CardParts p = layoutCard(card, remove, false, Scale(96));
    EXPECT_EQ(p.avatar, (Rect{16, 16, 56, 56}));
    EXPECT_EQ(p.title, (Rect{70, 14, 257, 38}));
    // With the remove button shown, the title ends 4 before it, at 233, instead of 16 before the
    // card's edge.
    EXPECT_EQ(layoutCard(card, remove, true, Scale(96)).title.right, 233);
    EXPECT_EQ(p.stateRow, (Rect{0, 68, 273, 96}));
    EXPECT_EQ(p.dotX, 20);
    EXPECT_EQ(p.stateLabel.left, 32);
    EXPECT_EQ(p.button, (Rect{161, 68, 257, 96}));
}

}  // namespace
}  // namespace brindle::app
