/*
 * Follows the clipboard side of the controller's session and places its toolbar switch.
 * applyClipboardEvent updates the share from each engine event and reports whether the window has
 * something new to show; the caller must guard the share, as no lock is taken here.
 */
#include "app/state/clipboard_share.h"

namespace brindle::app {

// The user's switch, `on`, is never changed here.
bool applyClipboardEvent(ClipboardShare& share, const engine::EngineEvent& event) {
    if (const auto* c = std::get_if<engine::ClientEvent>(&event)) {
        if (c->kind == engine::ClientEventKind::connected) {
            share.available = c->protocol.has(protocol::Feature::clipboard);
            share.line.clear();
            return true;
        }
        if (c->kind == engine::ClientEventKind::disconnected || c->kind == engine::ClientEventKind::failed) {
            // Returns the old value, so a failure with no sharing session reports no change. The
            // waiting item is dropped either way.
            const bool was = share.available;
            share.available = false;
            share.incoming.reset();
            return was;
        }
        return false;
    }
    // The host's own news (this PC hosting) is not the controller's window's.
    if (const auto* r = std::get_if<engine::ClipboardReceived>(&event); r && !r->asHost) {
        share.incoming = r->item;
        // Never reset, so a number remembered from an earlier session can't match a new item.
        ++share.incomingSeq;
        share.line = r->text;
        return true;
    }
    if (const auto* s = std::get_if<engine::ClipboardSent>(&event); s && !s->asHost) {
        share.line = s->text;
        return true;
    }
    if (const auto* f = std::get_if<engine::ClipboardRefused>(&event); f && !f->asHost) {
        share.line = f->text;
        return true;
    }
    return false;
}

std::string clipboardToggleText(bool on) { return on ? "Clipboard on" : "Clipboard off"; }

// With a scaled width of 124 and `right` at 900, the switch spans 776 to 900.
Rect clipboardToggleRect(const SessionLayout& l, int right, Scale s) {
    const int w = s(kClipboardToggleWidth);
    return sizedRect(right - w, l.fullScreenButton.top, w, rectHeight(l.fullScreenButton));
}

}  // namespace brindle::app
