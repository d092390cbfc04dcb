#pragma once
// The address book's rules: which trusted PCs appear as cards, in what order, with what
// initials and in what state. No window here; the book view paints what these say.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/palette.h"
#include "core/config/app_config.h"

namespace brindle::app {

// A card's state; the numbers rank them, highest first match.
enum class CardState { offline = 0, trusted = 1, online = 2, connecting = 3, connected = 4 };

struct CardFacts {
    std::string activeID;      // the device of the controller session; empty when none
    bool clientConnecting = false;
    std::string bookTargetID;  // what the book or auto-reconnect last started
    bool presenceKnown = false;
};

CardState cardState(std::string_view id, const CardFacts& facts, bool online);

struct CardLook {
    const char* label = "";
    Color labelColor, dotColor;
    bool avatarLit = false;  // the accent avatar of online, connecting and connected cards
    const char* buttonText = "Connect";
};
CardLook cardLook(CardState state);

// The name given it here when there is one, else its own name when that is not blank, else
// the device ID.
std::string displayName(const config::TrustedDevice& device);
// The cards' titles, in the order given: displayName, and where cards would share one (without
// regard to case), each of them followed by " · " and the first group of its device ID.
std::vector<std::string> cardTitles(const std::vector<config::TrustedDevice>& hosts);
// What a rename stores: printable, trimmed, at most 64 code points; empty (the PC's own name
// again) when nothing is left or it is the PC's own name.
std::string renamedDisplayName(const config::TrustedDevice& device, std::string_view typed);
// One or two upper-cased letters or digits, one from each of the first fields of the name;
// "PC" when none.
std::string initials(std::string_view name);

// The enabled hosts: the connected one first, then the online ones, then the rest; by name
// without regard to case within each; ties keep the configuration's order.
std::vector<config::TrustedDevice> sortedHosts(const std::vector<config::TrustedDevice>& devices,
                                               std::string_view activeID,
                                               const std::function<bool(std::string_view)>& isOnline);

// displayName of the enabled host record with this ID; the ID itself when there is none.
std::string trustedNameIn(const std::vector<config::TrustedDevice>& devices, std::string_view id);

}  // namespace brindle::app
