#pragma once
// This PC's screen and input devices for hosting, one implementation per OS; the null
// backend, where there is no window system, offers neither.
#include <memory>

#include "core/base/error.h"
#include "core/input/injector.h"
#include "core/stream/cursor_source.h"
#include "core/stream/screen_source.h"

namespace brindle::platform {

// The primary screen; an error when there is no display to read (no X server, say).
[[nodiscard]] Result<std::unique_ptr<stream::ScreenSource>> makeScreenSource();
// The primary screen's mouse pointer: its shape and position; an error when the system cannot
// tell them (the host then shows no pointer on the controller).
[[nodiscard]] Result<std::unique_ptr<stream::CursorSource>> makeCursorSource();
// Mouse and keyboard injection on the primary screen; an error when the system offers none.
[[nodiscard]] Result<std::unique_ptr<input::InputInjector>> makeInjector();

}  // namespace brindle::platform
