#pragma once
// Typing text: as "text" events where the session takes them, else as key presses on a US
// layout.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/protocol/input_event.h"

namespace brindle::cli {

struct KeyStroke {
    std::uint8_t vk = 0;
    bool shift = false;
};

// The key strokes for `text`, or nothing when a character has no key on a US keyboard.
std::optional<std::vector<KeyStroke>> keyStrokesFor(std::string_view text);

// The events that type `text` (UTF-8). With "text" on: each run of characters as text events of
// at most the host's limit each, line breaks and tabs as Enter and Tab; without it, the key
// strokes above, Shift pressed around shifted characters. Nothing when a character cannot be
// typed so (a control character; without "text", anything a US keyboard lacks).
std::optional<std::vector<protocol::InputEvent>> typingEvents(std::string_view text, bool textOn);

}  // namespace brindle::cli
