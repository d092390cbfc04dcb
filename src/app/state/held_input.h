#pragma once
// What the remote view has pressed on the remote PC and not yet released. When the view loses
// the keyboard or the mouse half-way through (Alt+Tab, a click elsewhere, the window hidden),
// the releases would never come and the keys would stay down over there, so a later F4 would
// act as Alt+F4. The view asks for the releases and sends them.
#include <cstdint>
#include <set>
#include <vector>

#include "core/protocol/input_event.h"

namespace brindle::app {

inline constexpr std::int64_t vkF11 = 122;  // toggles full screen; never sent

class HeldInput {
public:
    // Notes an event that was sent.
    void sent(const protocol::InputEvent& event);
    // Key releases, then button releases (without a position), for everything still held;
    // afterwards nothing is held.
    std::vector<protocol::InputEvent> releaseAll();
    bool empty() const { return keys_.empty() && buttons_.empty(); }

private:
    std::vector<std::int64_t> keys_;  // in the order they went down
    std::set<std::int64_t> buttons_;
};

}  // namespace brindle::app
