/*
 * Turns trusted-device records into what the address book shows: which cards, in what order, under
 * what titles, and in what state. sortedHosts orders the records, cardTitles names them, and
 * cardState reduces the session, connecting and presence facts to one state, which cardLook maps
 * to texts and colours. displayName is the shared base: titles, sort keys and trustedNameIn all go
 * through it, so a renamed PC is sorted and shown under the same name. Nothing is kept between
 * calls.
 */
#include "app/state/address_book.h"

#include <algorithm>

#include "app/state/unicode_text.h"
#include "core/base/text.h"

namespace brindle::app {

// The tests run strongest first, so a connected device that is also online reads as connected. The
// empty check keeps "no session" from matching an empty ID. While presence is unknown, a device
// not seen online counts as trusted, since calling it offline would claim more than is known.
CardState cardState(std::string_view id, const CardFacts& facts, bool online) {
    if (!facts.activeID.empty() && id == facts.activeID) return CardState::connected;
    if (facts.clientConnecting && id == facts.bookTargetID) return CardState::connecting;
    if (online) return CardState::online;
    if (!facts.presenceKnown) return CardState::trusted;
    return CardState::offline;
}

CardLook cardLook(CardState state) {
    switch (state) {
        case CardState::connected:
            return {"Connected", colorAccent, colorAccent, true, "Open"};
        case CardState::connecting:
            return {"Connecting…", colorAccent, colorAccent, true, "Connect"};
        case CardState::online:
            return {"Online", colorOnline, colorOnline, true, "Connect"};
        case CardState::trusted:
            return {"Trusted", colorTextSecondary, colorTextSecondary, false, "Connect"};
        case CardState::offline:
            break;
    }
    return {"Offline", colorTextSecondary, colorOffline, false, "Connect"};
}

std::string displayName(const config::TrustedDevice& device) {
    if (!trimSpace(device.DisplayName).empty()) return device.DisplayName;
    if (trimSpace(device.Name).empty()) return device.ID;
    return device.Name;
}

// Keys are built from the plain titles before any suffix is added, so lengthening one title cannot
// hide a clash with a later one. "Office" and " office" share a key, and both get a suffix.
std::vector<std::string> cardTitles(const std::vector<config::TrustedDevice>& hosts) {
    std::vector<std::string> titles, keys;
    for (const auto& d : hosts) {
        titles.push_back(displayName(d));
        keys.push_back(toLowerUtf8(trimSpace(titles.back())));
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (std::count(keys.begin(), keys.end(), keys[i]) < 2) continue;
        // "QEL-MZUHV-…" gives "MZUHV": short, and the start of the ID line below the title.
        const std::string& id = hosts[i].ID;
        // In "QEL-MZUHV-ABCD" the group starts at 4 and the next dash is at 9, so 5 characters are
        // taken. An ID without a dash is used whole.
        const std::size_t from = id.find('-') == std::string::npos ? 0 : id.find('-') + 1;
        titles[i] += " · " + id.substr(from, id.find('-', from) == std::string::npos ? std::string::npos
                                                                                     : id.find('-', from) - from);
    }
    return titles;
}

// Cleaning and trimming come before the cut to 64, so leading blanks don't use up the limit.
// Typing the PC's own name gives an empty result, which makes displayName fall back to that name
// and follow it if it changes.
std::string renamedDisplayName(const config::TrustedDevice& device, std::string_view typed) {
    const std::string clean = printableText(typed, typed.size());
    const std::string name = printableText(trimSpace(clean), 64);
    if (name == std::string(trimSpace(device.Name))) return {};
    return name;
}

// A field gives its first letter or digit, not simply its first character: "(old)-pc" gives "OP".
// A field with neither gives nothing, and "Living Room PC" stops at "LR".
std::string initials(std::string_view name) {
    const std::u32string cps = decodeUtf8(name);
    std::u32string out;
    bool inField = false;   // inside a field
    bool fieldDone = false; // this field already gave its character
    for (char32_t c : cps) {
        const bool separator = c == U' ' || c == U'-' || c == U'_' || c == U'.';
        if (separator) {
            inField = false;
            continue;
        }
        if (!inField) {
            inField = true;
            fieldDone = false;
        }
        if (fieldDone || !isLetterOrDigit(c)) continue;
        out.push_back(toUpper(c));
        fieldDone = true;
        if (out.size() == 2) break;
    }
    if (out.empty()) return "PC";
    return encodeUtf8(out);
}

// Rank 0 is the connected host, 1 an online one, 2 the rest. An empty isOnline is allowed and puts
// every host but the connected one in rank 2. The lower-cased key is made once per entry instead
// of in each comparison.
std::vector<config::TrustedDevice> sortedHosts(const std::vector<config::TrustedDevice>& devices,
                                               std::string_view activeID,
                                               const std::function<bool(std::string_view)>& isOnline) {
    struct Entry {
        int rank;
        std::string key;
        config::TrustedDevice device;
    };
    std::vector<Entry> entries;
    for (const auto& d : config::hostDevices(devices)) {
        int rank = 2;
        if (!activeID.empty() && d.ID == activeID) rank = 0;
        else if (isOnline && isOnline(d.ID)) rank = 1;
        entries.push_back(Entry{rank, toLowerUtf8(displayName(d)), d});
    }
    // Stable, because std::sort would leave the order of equal entries unspecified.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.key < b.key;  // std::string compares bytes as unsigned char
    });
    std::vector<config::TrustedDevice> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.device));
    return out;
}

// A disabled or non-host record with this ID is passed over and the search goes on, so a later
// enabled host record can still match.
std::string trustedNameIn(const std::vector<config::TrustedDevice>& devices, std::string_view id) {
    for (const auto& d : devices) {
        if (d.Enabled && d.Role == config::DeviceRole::host && d.ID == id) return displayName(d);
    }
    return std::string(id);
}

}  // namespace brindle::app
