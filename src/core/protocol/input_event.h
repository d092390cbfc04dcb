#pragma once
// One keyboard or mouse action sent by the controller, and its JSON form. Everything that
// arrives from the network goes through input::sanitizeInput before it reaches the desktop.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace brindle::protocol {

// "move", "button", "wheel" and "key" on the wire, and "text" with feature "text"; any other
// text reads as unknown.
enum class InputKind { unknown, move, button, wheel, key, text };

[[nodiscard]] std::string_view inputKindName(InputKind kind);
// Exact, case-sensitive match: the peer always sends lower case.
[[nodiscard]] InputKind inputKindFromName(std::string_view name);

struct InputEvent {
    InputKind Kind = InputKind::unknown;
    std::int64_t X = 0, Y = 0, Button = 0;
    bool Down = false;
    std::int64_t Key = 0, Delta = 0;
    // Feature "text": the characters of a "text" event (UTF-8), and the physical key of a "key"
    // event (PC scan code, 0xE0xx for extended keys; 0 unknown).
    std::string Text = {};
    std::int64_t Scan = 0;

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// "kind" is always written; other fields only when non-zero.
[[nodiscard]] nlohmann::ordered_json inputEventToJson(const InputEvent& e);
[[nodiscard]] Result<InputEvent> inputEventFromJson(const nlohmann::ordered_json& j);
[[nodiscard]] std::string encodeInputEvent(const InputEvent& e);
[[nodiscard]] Result<InputEvent> decodeInputEvent(std::string_view text);

}  // namespace brindle::protocol
