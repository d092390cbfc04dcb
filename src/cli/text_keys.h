#pragma once
// Typing text as key presses on a US layout.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brindle::cli {

struct KeyStroke {
    std::uint8_t vk = 0;
    bool shift = false;
};

// The key strokes for `text`, or nothing when a character has no key on a US keyboard.
std::optional<std::vector<KeyStroke>> keyStrokesFor(std::string_view text);

}  // namespace brindle::cli
