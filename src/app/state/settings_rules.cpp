/*
 * Cleans and checks the text of the settings fields, trimming it first so that stray outer spaces
 * neither count as a change nor spoil a number.
 */
#include "app/state/settings_rules.h"

#include "core/base/text.h"

namespace brindle::app {

std::string relayFieldValue(std::string_view text) {
    const std::string_view t = trimSpace(text);
    if (t == relayPlaceholder) return {};
    return std::string(t);
}

bool relayFieldChanged(std::string_view fieldValue, std::string_view effectiveRelay) {
    return trimSpace(fieldValue) != trimSpace(effectiveRelay);
}

std::optional<int> parsePortField(std::string_view text) {
    const std::string_view t = trimSpace(text);
    // Five digits keep the sum below at 99999 or less, so it cannot overflow.
    if (t.empty() || t.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace brindle::app
