#pragma once
// The Windows virtual-key code of a key the desktop reported, for sending to a remote PC.
#include <cstdint>

namespace brindle::platform {

// `nativeKey` is what the window system reported for the key (an X keysym on X11, the
// virtual-key code itself on Windows). Both sides of each modifier keep their own code.
// 0 when the key has no code.
std::uint16_t virtualKeyForNativeKey(std::uint32_t nativeKey);

}  // namespace brindle::platform
