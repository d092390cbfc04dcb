#pragma once
// Screen regions and the arithmetic every layer needs on them.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace brindle {

// A screen region in pixels; right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

constexpr Rect makeRect(int left, int top, int right, int bottom) { return Rect{left, top, right, bottom}; }
// A rectangle from its left, top, width and height.
constexpr Rect sizedRect(int left, int top, int width, int height) { return Rect{left, top, left + width, top + height}; }
constexpr int rectWidth(const Rect& r) { return r.right - r.left; }
constexpr int rectHeight(const Rect& r) { return r.bottom - r.top; }
constexpr bool isEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }
constexpr std::int64_t area(const Rect& r) {
    return isEmpty(r) ? 0 : std::int64_t(r.right - r.left) * std::int64_t(r.bottom - r.top);
}
constexpr bool contains(const Rect& r, int x, int y) { return r.left <= x && x < r.right && r.top <= y && y < r.bottom; }
// Whether `inner` lies wholly inside `outer` (an empty `inner` always does).
constexpr bool contains(const Rect& outer, const Rect& inner) {
    return isEmpty(inner) || (outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
                              inner.bottom <= outer.bottom);
}
// The common part; empty (and then not meaningful beyond that) when they do not meet.
constexpr Rect intersect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
constexpr bool intersects(const Rect& a, const Rect& b) { return !isEmpty(intersect(a, b)); }
constexpr Rect translated(const Rect& r, int dx, int dy) {
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
// The smallest rectangle holding both; an empty one adds nothing.
constexpr Rect unite(const Rect& a, const Rect& b) {
    if (isEmpty(a)) return b;
    if (isEmpty(b)) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
// The smallest rectangle holding every non-empty one; (0, 0)–(0, 0) for none.
constexpr Rect boundsOf(std::span<const Rect> rects) {
    Rect acc{0, 0, 0, 0};
    for (const Rect& r : rects) acc = unite(acc, r);
    return isEmpty(acc) ? Rect{0, 0, 0, 0} : acc;
}
constexpr Rect boundsOf(std::initializer_list<Rect> rects) { return boundsOf(std::span<const Rect>(rects.begin(), rects.size())); }
// Summed areas, overlaps counted as often as they occur.
constexpr std::int64_t totalArea(std::span<const Rect> rects) {
    std::int64_t sum = 0;
    for (const Rect& r : rects) sum += area(r);
    return sum;
}

}  // namespace brindle
