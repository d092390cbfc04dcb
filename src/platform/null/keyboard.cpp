#include "platform/keyboard.h"

namespace brindle::platform {

// Without a window system there is no native key to read.
std::uint16_t virtualKeyForKey(std::uint32_t, std::uint32_t) { return 0; }
std::uint16_t physicalKeyFor(std::uint32_t) { return 0; }

}  // namespace brindle::platform
