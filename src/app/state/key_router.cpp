#include "app/state/key_router.h"

#include "core/input/sanitize.h"

namespace brindle::app {

using protocol::InputEvent;
using protocol::InputKind;

bool printable(const std::string& text) { return input::acceptableText(text); }

namespace {

InputEvent keyEvent(const LocalKey& key, bool down) {
    InputEvent e;
    e.Kind = InputKind::key;
    e.Key = key.vk;
    e.Down = down;
    e.Scan = key.physical;
    return e;
}

}  // namespace

std::vector<InputEvent> KeyRouter::press(const LocalKey& key, bool textOn) {
    if (textOn && !key.shortcut) {
        if (key.composes) return {};
        if (printable(key.text)) {
            asText_.insert(key.vk);
            InputEvent e;
            e.Kind = InputKind::text;
            e.Text = key.text;
            return {e};
        }
    }
    if (key.vk == 0) return {};
    asText_.erase(key.vk);  // this press goes as the key, so must its release
    return {keyEvent(key, true)};
}

std::vector<InputEvent> KeyRouter::release(const LocalKey& key, bool textOn) {
    if (asText_.erase(key.vk) != 0) return {};
    if (textOn && key.composes && !key.shortcut) return {};
    if (key.vk == 0) return {};
    return {keyEvent(key, false)};
}

}  // namespace brindle::app
