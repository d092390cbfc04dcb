/*
 * Builds the tray tooltip and cuts it to length by whole code points, so that no character is
 * split.
 */
#include "app/state/tray_tip.h"

#include "app/state/unicode_text.h"

namespace brindle::app {

std::string trayTipText(std::string_view deviceID, std::string_view hostLine, std::string_view activePeer) {
    std::string tip = activePeer.empty() ? std::string(hostLine) : "Controlling " + std::string(activePeer);
    if (!deviceID.empty()) tip = std::string(deviceID) + " • " + tip;
    return tip;
}

std::string fitTrayTip(std::string_view text) {
    if (text.empty()) return productTitle;
    std::u32string cps = decodeUtf8(text);
    std::u32string out;
    int units = 0;
    for (char32_t c : cps) {
        // Code points above 0xFFFF take two UTF-16 units. With 126 units used, such a character no
        // longer fits and the text ends before it.
        const int need = c > 0xFFFF ? 2 : 1;
        if (out.size() == 127 || units + need > 127) break;
        out.push_back(c);
        units += need;
    }
    return encodeUtf8(out);
}

}  // namespace brindle::app
