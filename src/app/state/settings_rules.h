#pragma once
// The settings window's field rules: the relay field and the port field.
#include <optional>
#include <string>
#include <string_view>

namespace brindle::app {

// The example shown in an empty relay field; a field that still holds it counts as empty.
inline constexpr const char* relayPlaceholder = "wss://relay.example.com/relay#32+ character token";

// The relay field's text for saving: trimmed, and empty for the placeholder itself.
std::string relayFieldValue(std::string_view text);

// Whether saving the field changes anything. The field shows the effective address (which
// may come from a managed file or the build), so an untouched field stores nothing; an
// emptied one stores empty.
bool relayFieldChanged(std::string_view fieldValue, std::string_view effectiveRelay);

// A whole number from 1 to 65535, after trimming; nothing otherwise.
std::optional<int> parsePortField(std::string_view text);

inline constexpr const char* invalidPortText = "Enter a valid TCP port from 1 to 65535.";
inline constexpr const char* firewallHint = "\n\nWindows Firewall may ask for permission on the first successful start.";

}  // namespace brindle::app
