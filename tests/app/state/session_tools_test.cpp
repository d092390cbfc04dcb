/*
 * Checks the words and the placing of the session's tools by calling sessionHint, cardStateLabel
 * and layoutSessionTools with plain values, so no window is needed. The two text functions let the
 * host's view-only setting count whatever the user's own switch says. The layout works from a
 * right edge towards the left and drops tools when they would pass the left limit.
 */
#include "app/state/session_tools.h"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

TEST(SessionToolsState, TheHintSaysWhereInputGoes) {
    struct Case {
        ViewOnly viewOnly;
        bool fullScreen;
        const char* hint;
    };
    const Case cases[] = {
        {{}, false, "Keyboard and mouse go to the remote PC  ·  F11 full screen"},
        {{}, true, "Keyboard and mouse go to the remote PC  ·  F11 exits full screen"},
        {{true, false}, false, "View only: your keyboard and mouse stay on this PC  ·  F11 full screen"},
        // The host's word is what the user must hear, whatever the switch says.
        {{true, true}, false, "Studio PC lets you view only  ·  F11 full screen"},
        {{false, true}, true, "Studio PC lets you view only  ·  F11 exits full screen"},
    };
    for (const Case& c : cases) EXPECT_EQ(sessionHint(c.viewOnly, "Studio PC", c.fullScreen), c.hint);
    // Without a peer name the sentence falls back to "The remote PC".
    EXPECT_EQ(sessionHint({false, true}, "", false), "The remote PC lets you view only  ·  F11 full screen");
}

TEST(SessionToolsState, AViewOnlyHostsCardSaysSo) {
    config::TrustedDevice host;
    EXPECT_EQ(cardStateLabel("Online", host), "Online");
    host.ViewOnly = true;
    EXPECT_EQ(cardStateLabel("Online", host), "Online · View only");
    // Cleared first, so that the next label rests on the host's flag alone: either flag is enough
    // for the suffix.
    host.ViewOnly = false;
    host.ViewOnlyByHost = true;
    EXPECT_EQ(cardStateLabel("Offline", host), "Offline · View only");
}

TEST(SessionToolsState, ToolsSitRightToLeftWithoutOverlap) {
    for (int dpi : {96, 144}) {
        const Scale s{dpi};
        const SessionTools t = layoutSessionTools(700, s);
        EXPECT_EQ(t.keysMenu.right, 700);
        EXPECT_LT(t.grabToggle.right, t.keysMenu.left);
        EXPECT_LT(t.viewOnlyToggle.right, t.grabToggle.left);
        EXPECT_EQ(t.left, t.viewOnlyToggle.left);
        // The button is centred in a bar 40 high: at 96 dpi that is (40 - 28) / 2 = 6.
        EXPECT_EQ(t.keysMenu.top, (s(40) - s(28)) / 2);
        EXPECT_TRUE(t.grabShown && t.viewOnlyShown);
    }
    // The narrowest session window (520): "Send shortcuts" goes, "View only" stays; narrower
    // still, only the keys menu.
    const SessionTools narrow = layoutSessionTools(520 - 260, Scale{96}, 36);
    EXPECT_FALSE(narrow.grabShown);
    EXPECT_TRUE(narrow.viewOnlyShown);
    // The tools get a right edge of 520 - 260 = 260 and may not start left of 36.
    EXPECT_GE(narrow.left, 36);
    EXPECT_EQ(narrow.viewOnlyToggle.right + 12, narrow.keysMenu.left);
    const SessionTools tiny = layoutSessionTools(150, Scale{96}, 36);
    EXPECT_FALSE(tiny.grabShown || tiny.viewOnlyShown);
    // The left edge follows the leftmost tool still shown, here the keys menu.
    EXPECT_EQ(tiny.left, tiny.keysMenu.left);
}

}  // namespace
}  // namespace brindle::app
