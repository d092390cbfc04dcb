#pragma once
// One keyboard or mouse action sent by the viewer. Everything that arrives from the network is
// passed through sanitizeInput before it reaches the desktop.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace brindle {

struct InputEvent {
    std::string Kind;  // "move", "button", "wheel" or "key"
    std::int64_t X = 0, Y = 0, Button = 0;
    bool Down = false;
    std::int64_t Key = 0, Delta = 0;

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

inline constexpr std::int64_t kMaxWheelDelta = 1200;

// "kind" is always written; other fields only when non-zero.
nlohmann::ordered_json inputEventToJson(const InputEvent& e);
Result<InputEvent> inputEventFromJson(const nlohmann::ordered_json& j);
std::string encodeInputEvent(const InputEvent& e);
Result<InputEvent> decodeInputEvent(std::string_view text);

// nullopt when the event must be dropped; otherwise the event with its coordinates clamped
// to the screen (width x height) and its wheel delta to +-kMaxWheelDelta.
std::optional<InputEvent> sanitizeInput(InputEvent e, std::int64_t width, std::int64_t height);

}  // namespace brindle
