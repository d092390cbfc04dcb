#pragma once
// The Windows virtual-key code of a key event: from the physical key in the layout in use
// when the window system reports one (both sides of each modifier apart), else from Qt's key.
#include <QKeyEvent>
#include <cstdint>

namespace brindle::app {

std::uint16_t virtualKeyFor(const QKeyEvent& event);
// Qt's key alone; left-hand modifiers stand for both sides.
std::uint16_t virtualKeyForQtKey(int key);

}  // namespace brindle::app
