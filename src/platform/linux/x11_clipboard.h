#pragma once
// The X11 CLIPBOARD selection on a connection and thread of its own. XFixes tells when another
// client takes the selection; it is then read (TARGETS first, then UTF8_STRING or image/png,
// INCR for large ones). Owning it, the thread answers SelectionRequest for TARGETS,
// UTF8_STRING, STRING, TEXT and image/png, INCR for large items. Nothing here blocks a caller:
// watch and own hand over to the thread. A lost display ends the thread; later calls do nothing.
#include <memory>

#include "core/base/error.h"
#include "core/clipboard/clipboard.h"

namespace brindle::platform::x11 {

// `display` null: $DISPLAY.
[[nodiscard]] Result<std::unique_ptr<clipboard::Clipboard>> openClipboard(const char* display = nullptr);

}  // namespace brindle::platform::x11
