#pragma once
// Rectangle helpers for layout code. Right and bottom are exclusive.
#include "core/base/rect.h"

namespace brindle::app {

constexpr Rect makeRect(int left, int top, int right, int bottom) { return Rect{left, top, right, bottom}; }
// A rectangle from its left, top, width and height.
constexpr Rect sizedRect(int left, int top, int width, int height) { return Rect{left, top, left + width, top + height}; }
constexpr int rectWidth(const Rect& r) { return r.right - r.left; }
constexpr int rectHeight(const Rect& r) { return r.bottom - r.top; }
constexpr bool isEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }
constexpr bool contains(const Rect& r, int x, int y) { return r.left <= x && x < r.right && r.top <= y && y < r.bottom; }

// Where a single-line edit of `lineHeight` sits inside its field box: inset left and right,
// centred vertically.
constexpr Rect placeEdit(const Rect& box, int lineHeight, int inset) {
    const int y = box.top + (rectHeight(box) - lineHeight) / 2;
    return sizedRect(box.left + inset, y, rectWidth(box) - 2 * inset, lineHeight);
}

}  // namespace brindle::app
