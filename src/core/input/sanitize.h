#pragma once
// The gate every remote event passes before it reaches the desktop.
#include <cstdint>
#include <optional>

#include "core/protocol/input_event.h"

namespace brindle::input {

using protocol::InputEvent;
using protocol::InputKind;

// The space remote coordinates are given in: 10000 × 10000.
inline constexpr std::int64_t kInputSpace = 10000;
inline constexpr std::int64_t kMaxWheelDelta = 1200;

// nullopt when the event must be dropped; otherwise the event with its coordinates clamped
// to the screen (width x height) and its wheel delta to +-kMaxWheelDelta.
[[nodiscard]] std::optional<InputEvent> sanitizeInput(InputEvent e, std::int64_t width, std::int64_t height);

}  // namespace brindle::input
