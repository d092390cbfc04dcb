#pragma once
// Which events a local key becomes. Without "text" every key goes as its virtual key (and the
// remote layout decides what it types). With "text" a key that types printable characters
// goes as those characters instead, its release not at all, unless Ctrl, Alt or the Windows
// key is held (a shortcut goes as keys); dead keys and AltGr only compose characters here, so
// they send nothing and the character they lead to goes as text.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/input_event.h"

namespace brindle::app {

struct LocalKey {
    std::uint16_t vk = 0;        // derived from the physical key
    std::uint16_t physical = 0;  // scan code, 0 when unknown
    std::string text;            // UTF-8 the key typed here (composed, after a dead key)
    bool shortcut = false;       // Ctrl, Alt or the Windows key held (AltGr alone is not)
    bool composes = false;       // a dead key, or AltGr itself
};

class KeyRouter {
public:
    std::vector<protocol::InputEvent> press(const LocalKey& key, bool textOn);
    std::vector<protocol::InputEvent> release(const LocalKey& key, bool textOn);
    // The view let go of the keyboard: releases that were due will not come.
    void forget() { asText_.clear(); }

private:
    std::set<std::uint16_t> asText_;  // keys whose press went as text: their release is not sent
};

// Whether `text` is one or more characters, none a control character.
bool printable(const std::string& text);

}  // namespace brindle::app
