#pragma once
// Layout helpers on top of the rectangle arithmetic of core/base/rect.h.
#include "core/base/rect.h"

namespace brindle::app {

// Where a single-line edit of `lineHeight` sits inside its field box: inset left and right,
// centred vertically.
constexpr Rect placeEdit(const Rect& box, int lineHeight, int inset) {
    const int y = box.top + (rectHeight(box) - lineHeight) / 2;
    return sizedRect(box.left + inset, y, rectWidth(box) - 2 * inset, lineHeight);
}

}  // namespace brindle::app
