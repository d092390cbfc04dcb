/*
 * Mirrors the presses and releases already sent, so that whatever is still down can be turned into
 * release events. The caller reports each event through sent, and must itself send what releaseAll
 * returns.
 */
#include "app/state/held_input.h"

#include <algorithm>

namespace brindle::app {

using protocol::InputEvent;
using protocol::InputKind;

void HeldInput::sent(const InputEvent& e) {
    if (e.Kind == InputKind::key) {
        auto it = std::find(keys_.begin(), keys_.end(), e.Key);
        // A repeated press of a held key is not added again, so one release is produced and the
        // key keeps its first place in the order.
        if (e.Down && it == keys_.end()) keys_.push_back(e.Key);
        if (!e.Down && it != keys_.end()) keys_.erase(it);
    } else if (e.Kind == InputKind::button) {
        if (e.Down) buttons_.insert(e.Button);
        else buttons_.erase(e.Button);
    }
}

std::vector<InputEvent> HeldInput::releaseAll() {
    std::vector<InputEvent> out;
    // Newest first, so modifiers pressed before a key come up after it.
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        InputEvent e;
        e.Kind = InputKind::key;
        e.Key = *it;
        e.Down = false;
        out.push_back(e);
    }
    for (std::int64_t b : buttons_) {
        InputEvent e;
        e.Kind = InputKind::button;
        e.Button = b;
        e.Down = false;
        out.push_back(e);
    }
    keys_.clear();
    buttons_.clear();
    return out;
}

}  // namespace brindle::app
