#pragma once
// This PC's clipboard, one implementation per OS (X11's CLIPBOARD selection, the Win32
// clipboard); the null backend, where there is no window system, has none.
#include <memory>

#include "core/base/error.h"
#include "core/clipboard/clipboard.h"

namespace brindle::platform {

// Watches and owns the clipboard on a thread of its own; an error when there is none to use
// (no display). An item read from another program is at most kMaxClipboardRead bytes.
[[nodiscard]] Result<std::unique_ptr<clipboard::Clipboard>> makeClipboard();

// Larger copies are not read at all (the engine's bound is lower still).
inline constexpr std::size_t kMaxClipboardRead = 256 * 1024 * 1024;

}  // namespace brindle::platform
