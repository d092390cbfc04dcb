#include "app/state/main_layout.h"

#include <algorithm>

namespace brindle::app {

// At 96 DPI a width of 800 gives 256, raised to 300; 1100 gives 352; 1300 gives 416, cut to 380.
int sidebarRightFor(int width, Scale s) { return std::min(s(380), std::max(width * 32 / 100, s(300))); }

bool compactFor(int height, Scale s) { return height < s(640); }

MainLayout layoutMainWindow(int width, int height, Scale s, bool passwordNeeded, HeaderTexts header) {
    MainLayout l;
    l.compact = compactFor(height, s);
    l.sidebarRight = sidebarRightFor(width, s);
    const int m = l.compact ? s(22) : s(28);
    const int r = l.sidebarRight - s(28);
    l.margin = m;
    l.sidebar = makeRect(0, 0, l.sidebarRight, height);

    l.brandIcon = sizedRect(m, m, s(48), s(48));
    l.brandName = makeRect(m + s(48) + s(12), m - s(1), r, m + s(30));
    l.productCaption = makeRect(m + s(48) + s(13), m + s(30), r, m + s(48));

    const int y1 = m + s(48) + (l.compact ? s(24) : s(40));
    l.thisPcLabel = makeRect(m, y1, r, y1 + s(18));
    l.copyLink = makeRect(r - s(80), y1 - s(4), r, y1 + s(22));
    const int idTop = y1 + s(26);
    l.idBox = makeRect(m, idTop, r, idTop + (l.compact ? s(46) : s(54)));

    const int y2 = l.idBox.bottom + (l.compact ? s(18) : s(28));
    l.passwordLabel = makeRect(m, y2, r, y2 + s(18));
    l.newPasswordLink = makeRect(r - s(120), y2 - s(4), r, y2 + s(22));
    const int pwTop = y2 + s(26);
    l.passwordBox = makeRect(m, pwTop, r, pwTop + (l.compact ? s(54) : s(64)));

    int below = l.passwordBox.bottom;
    if (header.newPasswordLink > 0) {
        const int linkWidth = header.newPasswordLink + s(4);
        if (header.passwordLabel + s(12) + linkWidth <= r - m) {
            l.newPasswordLink.left = r - linkWidth;
        } else {
            l.newPasswordLink = makeRect(r - linkWidth, below + s(4), r, below + s(4) + s(26));
            below = l.newPasswordLink.bottom;
        }
    }

    int next = 0;
    if (l.compact) {
        next = below + s(10);
    } else {
        l.pairingHint = makeRect(m, below + s(10), r, below + s(10) + s(38));
        next = l.pairingHint.bottom + s(12);
    }
    l.hostStatus = makeRect(m, next, r, next + s(22));
    l.hostDotX = m + s(4);
    l.hostTextLeft = m + 2 * s(4) + s(10);

    l.footer = makeRect(m, height - m - s(18), r, height - m);
    int settingsTop = l.footer.top - s(46);
    if (settingsTop < l.hostStatus.bottom + s(8)) settingsTop = l.hostStatus.bottom + s(8);
    l.settingsButton = sizedRect(m, settingsTop, s(112), s(34));

    const int paneLeft = l.sidebarRight + s(40);
    const int paneRight = width - s(40);
    l.remoteHeading = makeRect(paneLeft, m + s(6), paneRight, m + s(6) + s(28));
    const int rowTop = l.remoteHeading.top + s(38);
    l.connectButton = makeRect(paneRight - s(136), rowTop, paneRight, rowTop + s(52));
    l.addressBox = makeRect(paneLeft, rowTop, l.connectButton.left - s(12), rowTop + s(52));

    int lastBottom = l.addressBox.bottom;
    l.passwordShown = passwordNeeded;
    if (passwordNeeded) {
        const int top = lastBottom + s(12);
        l.passwordFieldBox = sizedRect(paneLeft, top, s(200), s(46));
        l.passwordHint = makeRect(l.passwordFieldBox.right + s(16), top, paneRight, top + s(46));
        lastBottom = l.passwordFieldBox.bottom;
    }
    l.clientStatus = makeRect(paneLeft, lastBottom + s(12), paneRight, lastBottom + s(12) + s(22));
    l.cancelButton = makeRect(paneRight - s(96), l.clientStatus.top - s(4), paneRight, l.clientStatus.bottom + s(4));
    l.clientStatusBesideCancel = makeRect(paneLeft, l.clientStatus.top, l.cancelButton.left - s(12), l.clientStatus.bottom);
    l.bookHeading = makeRect(paneLeft, l.clientStatus.bottom + s(30), paneRight, l.clientStatus.bottom + s(30) + s(26));
    l.addressBook = makeRect(paneLeft, l.bookHeading.bottom + s(14), paneRight, height - m);
    return l;
}

MinimumSize mainWindowMinimum(Scale s, int workWidth, int workHeight) {
    MinimumSize size{s(820), s(540)};
    // At high DPI the scaled minimum can exceed the screen: at 192 DPI it is 1640 × 1080, so a
    // work height of 1040 cuts the height to 1040. Zero or less means unknown and sets no limit.
    if (workWidth > 0) size.width = std::min(size.width, workWidth);
    if (workHeight > 0) size.height = std::min(size.height, workHeight);
    return size;
}

}  // namespace brindle::app
