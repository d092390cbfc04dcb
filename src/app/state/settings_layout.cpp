/*
 * Stacks the settings window's controls from top to bottom: each row's y is the previous row's y
 * plus a scaled step, so changing one step moves everything below it.
 */
#include "app/state/settings_layout.h"

namespace brindle::app {

SettingsLayout layoutSettingsWindow(Scale s) {
    SettingsLayout l;
    l.clientWidth = s(500);
    l.clientHeight = s(460);
    const int m = s(28);
    // Labels, toggles and the relay box span m to r. At 100 % that is 28 to 472, and the last
    // button ends at 414 of 460.
    const int r = s(500) - m;
    l.title = makeRect(m, m, r, m + s(28));
    const int y1 = m + s(46);
    l.incomingLabel = makeRect(m, y1, r, y1 + s(18));
    const int y2 = y1 + s(24);
    l.hostStatus = makeRect(m, y2, r, y2 + s(40));
    const int y3 = y2 + s(50);
    l.portBox = makeRect(m, y3, m + s(120), y3 + s(40));
    l.listenButton = sizedRect(m + s(120) + s(12), y3, s(160), s(40));
    const int y4 = y3 + s(56);
    l.startListeningToggle = sizedRect(m, y4, r - m, s(30));
    const int y5 = y4 + s(38);
    l.startWithSystemToggle = sizedRect(m, y5, r - m, s(30));
    const int y6 = y5 + s(50);
    l.relayLabel = makeRect(m, y6, r, y6 + s(18));
    const int y7 = y6 + s(24);
    l.relayBox = makeRect(m, y7, r, y7 + s(40));
    l.doneButton = sizedRect(r - s(112), y7 + s(58), s(112), s(40));
    return l;
}

}  // namespace brindle::app
