#pragma once
// The notification icon's tooltip: what the PC is doing, prefixed with its ID.
#include <string>
#include <string_view>

namespace brindle::app {

inline constexpr const char* productTitle = "Corvanel Brindle 0.6.2";

// "Controlling NAME" during a controller session, else the host's line; "ID • " in front when
// the ID is known.
std::string trayTipText(std::string_view deviceID, std::string_view hostLine, std::string_view activePeer);

// The tip as shown: at most 127 characters that fit 127 UTF-16 units; the product title when
// empty.
std::string fitTrayTip(std::string_view text);

}  // namespace brindle::app
