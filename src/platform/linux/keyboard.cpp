/*
 * Hands an X keysym to the keymap's reverse lookup, which gives 0 when no virtual key matches.
 */
#include "platform/keyboard.h"

#include "platform/linux/keymap.h"

namespace brindle::platform {

std::uint16_t virtualKeyForNativeKey(std::uint32_t keysym) { return virtualKeyForKeysym(keysym); }

}  // namespace brindle::platform
