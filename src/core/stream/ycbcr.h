#pragma once
// The JFIF colour conversion for pictures the JPEG decoder leaves as planes: fixed-point BT.601
// full range, each pixel taking the chroma sample that covers it (no interpolation), so every
// decoder that exposes planes yields the very same pixels.
#include <cstddef>
#include <cstdint>

namespace brindle::stream {

struct YCbCrPlanes {
    const std::uint8_t* y = nullptr;
    std::size_t yStride = 0;
    // Both absent for a greyscale picture, which comes out with B = G = R = Y.
    const std::uint8_t* cb = nullptr;
    const std::uint8_t* cr = nullptr;
    std::size_t cStride = 0;
    int width = 0;
    int height = 0;
    // Luma samples per chroma sample across and down: 1, 2 or 4.
    int hFactor = 1;
    int vFactor = 1;
};

// Writes width × height BGRA pixels with alpha 255, rows `dstStride` bytes apart.
void ycbcrToBGRA(const YCbCrPlanes& planes, std::uint8_t* dst, std::size_t dstStride);

}  // namespace brindle::stream
