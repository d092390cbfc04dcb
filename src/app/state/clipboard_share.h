#pragma once
// The controller's clipboard in a session (v2 "clipboard"), without a toolkit: whether the
// session shares it, the toolbar switch, and the host's latest item waiting to be put on this
// PC's clipboard. The engine keeps items from bouncing back; this keeps what the window shows.
#include <cstdint>
#include <memory>
#include <string>

#include "app/state/geometry.h"
#include "app/state/scale.h"
#include "app/state/session_layout.h"
#include "core/engine/events.h"

namespace brindle::app {

struct ClipboardShare {
    bool available = false;  // the active session turned "clipboard" on
    bool on = true;          // the toolbar switch for this session
    // The host's latest item, for this PC's clipboard; counted so each is put there once.
    std::shared_ptr<const clipboard::Item> incoming;
    std::uint64_t incomingSeq = 0;
    std::string line;  // the session's latest clipboard line ("Clipboard from NAME: …")
};

// Follows the controller's session and its clipboard news; true when something changed.
bool applyClipboardEvent(ClipboardShare& share, const engine::EngineEvent& event);

// The toolbar switch's text and place: left of `right`, in the row of the other tools.
inline constexpr int kClipboardToggleWidth = 124;  // S(124)
std::string clipboardToggleText(bool on);
Rect clipboardToggleRect(const SessionLayout& l, int right, Scale s);

}  // namespace brindle::app
