#pragma once
// Placing a picture inside a window area without distorting it.
#include "core/base/rect.h"

namespace brindle::stream {

// The largest rectangle with the aspect ratio w : h that fits inside `rect`, centred in it.
// `rect` comes back unchanged when it or the picture is empty.
Rect aspectFit(const Rect& rect, int w, int h);

}  // namespace brindle::stream
