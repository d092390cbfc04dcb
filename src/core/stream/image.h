#pragma once
// Host-side pixel images: R, G, B, A bytes, top row first, origin at (0, 0).
#include <cstdint>
#include <vector>

#include "core/base/rect.h"

namespace brindle::stream {

// A read-only window onto pixels owned elsewhere (a whole image or a rectangle of one).
struct ImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    const std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride); }
};

struct RGBAImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;

    void resize(int w, int h) {
        width = w;
        height = h;
        stride = w * 4;
        pixels.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    }
    ImageView view() const { return {pixels.data(), width, height, stride}; }
    // The part of this image inside `r`, which must lie within it.
    ImageView sub(const Rect& r) const {
        return {pixels.data() + static_cast<std::size_t>(r.top) * stride + static_cast<std::size_t>(r.left) * 4,
                r.right - r.left, r.bottom - r.top, stride};
    }
};

}  // namespace brindle::stream
