/*
 * Fits a picture into a rectangle by trying the full width first, then the full height.
 */
#include "core/stream/aspect_fit.h"

#include <cstdint>

namespace brindle::stream {

Rect aspectFit(const Rect& rect, int w, int h) {
    // 64-bit so that large pictures cannot overflow the products.
    const std::int64_t rw = std::int64_t{rect.right} - rect.left;
    const std::int64_t rh = std::int64_t{rect.bottom} - rect.top;
    if (rw < 1 || rh < 1 || w < 1 || h < 1) return rect;
    std::int64_t dw = rw;
    // For 1920 × 1080 in 800 × 400, dh is 450, which is too tall, so dw becomes 711 and left moves
    // in by 44.
    std::int64_t dh = std::int64_t{h} * dw / w;
    if (dh > rh) {
        dw = std::int64_t{w} * rh / h;
        dh = rh;
    }
    const std::int64_t left = rect.left + (rw - dw) / 2;
    const std::int64_t top = rect.top + (rh - dh) / 2;
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(left + dw),
            static_cast<std::int32_t>(top + dh)};
}

}  // namespace brindle::stream
