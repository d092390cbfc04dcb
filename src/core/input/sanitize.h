#pragma once
// The gate every remote event passes before it reaches the desktop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/protocol/input_event.h"

namespace brindle::input {

using protocol::InputEvent;
using protocol::InputKind;

// The space remote coordinates are given in: 10000 × 10000.
inline constexpr std::int64_t kInputSpace = 10000;
inline constexpr std::int64_t kMaxWheelDelta = 1200;
// A "text" event carries 1 to this many characters, none of them a control character.
inline constexpr std::size_t kMaxTextCharacters = 64;

// What a "text" event may carry: 1 to kMaxTextCharacters characters of UTF-8, no control
// character among them.
[[nodiscard]] bool acceptableText(std::string_view text);

// nullopt when the event must be dropped; otherwise the event with its coordinates clamped
// to the screen (width x height), its wheel delta to +-kMaxWheelDelta and a key's physical key
// to 0..0xFFFF (0 outside). Text that is not UTF-8, too long or holds control characters is
// dropped whole.
[[nodiscard]] std::optional<InputEvent> sanitizeInput(InputEvent e, std::int64_t width, std::int64_t height);

}  // namespace brindle::input
