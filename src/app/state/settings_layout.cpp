#include "app/state/settings_layout.h"

namespace brindle::app {

SettingsLayout layoutSettingsWindow(Scale s) {
    SettingsLayout l;
    l.clientWidth = s(500);
    const int m = s(28);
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
    l.revealLink = makeRect(r - s(120), y6 - s(4), r, y6 + s(22));
    const int y7 = y6 + s(24);
    l.relayBox = makeRect(m, y7, r, y7 + s(40));
    const int y8 = y7 + s(58);
    l.trustedLabel = makeRect(m, y8, r, y8 + s(18));
    const int y9 = y8 + s(24);
    l.askToggle = sizedRect(m, y9, r - m, s(30));
    const int y9b = y9 + s(38);
    l.securePairingToggle = sizedRect(m, y9b, r - m, s(30));
    const int y9c = y9b + s(38);
    l.shareClipboardToggle = sizedRect(m, y9c, r - m, s(30));
    const int y10 = y9c + s(40);
    l.trustedList = makeRect(m, y10, r, y10 + s(trustedRowHeight) * trustedRowsShown);
    l.doneButton = sizedRect(r - s(112), l.trustedList.bottom + s(18), s(112), s(40));
    l.clientHeight = l.doneButton.bottom + m;
    return l;
}

}  // namespace brindle::app
