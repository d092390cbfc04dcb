#pragma once
// Painting a received remote screen into a window with GDI.
#include <windows.h>

#include "core/stream/remote_frame.h"

namespace brindle::platform {

// Draws `frame` scaled into `rect`, keeping its aspect ratio and centred. Returns where it was
// drawn; `rect` itself when there is nothing to draw.
RECT drawRemoteFrame(HDC dc, RECT rect, const stream::RemoteFrame* frame);

}  // namespace brindle::platform
