#pragma once
// Pictures and checks shared by the lossless codec's tests.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/lossless/codec.h"
#include "core/stream/image.h"

namespace brindle::testing {

using stream::ImageView;
using stream::RGBAImage;

// `raw` as one zstd frame that states its size, as the encoder writes them.
inline Bytes zstdOf(ByteView raw, int level = 3) {
    Bytes out(ZSTD_compressBound(raw.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level));
    return out;
}
inline Bytes zstdOf(std::size_t size, std::uint8_t fill) { return zstdOf(Bytes(size, fill)); }

// A w × h picture from `paint` (R, G, B), its rows `extra` bytes longer than the pixels need
// and alpha random: neither may leak into what is encoded.
inline RGBAImage painted(int w, int h, const std::function<std::uint32_t(int x, int y)>& paint, int extra = 0) {
    RGBAImage img;
    img.width = w;
    img.height = h;
    img.stride = 4 * w + extra;
    img.pixels.resize(static_cast<std::size_t>(img.stride) * static_cast<std::size_t>(h));
    std::mt19937 rng(static_cast<unsigned>(w * 7919 + h));
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = paint(x, y);
            std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + 4 * x;
            p[0] = static_cast<std::uint8_t>(c), p[1] = static_cast<std::uint8_t>(c >> 8),
            p[2] = static_cast<std::uint8_t>(c >> 16);
        }
    return img;
}

// The same pixels with `extra` more bytes per row.
inline RGBAImage widened(ImageView v, int extra) {
    return painted(v.width, v.height, [v](int x, int y) { return lossless::rgbAt(v.data + y * v.stride + 4 * x); },
                   extra);
}

// A BGRA destination with `extra` bytes after each row and a guard after the last, all
// filled with a marker, so writes outside the picture show.
struct Destination {
    static constexpr std::uint8_t kMarker = 0xA5;
    static constexpr std::size_t kGuard = 64;
    int w = 0, h = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bytes;

    Destination(int width, int height, int extra = 0)
        : w(width), h(height), stride(4 * static_cast<std::size_t>(width) + static_cast<std::size_t>(extra)),
          bytes(stride * static_cast<std::size_t>(height) + kGuard, kMarker) {}

    std::uint8_t* data() { return bytes.data(); }
    bool untouched() const {
        for (std::uint8_t b : bytes)
            if (b != kMarker) return false;
        return true;
    }
    // Every byte outside the picture still holds the marker.
    bool onlyPictureWritten() const {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool inPicture = i < stride * static_cast<std::size_t>(h) && i % stride < 4 * static_cast<std::size_t>(w);
            if (!inPicture && bytes[i] != kMarker) return false;
        }
        return true;
    }
};

// Whether `dst` holds exactly the R, G, B of `src` as B, G, R, 255.
inline ::testing::AssertionResult sameBGRA(ImageView src, const Destination& dst) {
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const std::uint8_t* s = src.data + static_cast<std::size_t>(y) * src.stride + 4 * x;
            const std::uint8_t* d = dst.bytes.data() + static_cast<std::size_t>(y) * dst.stride + 4 * x;
            if (d[0] != s[2] || d[1] != s[1] || d[2] != s[0] || d[3] != 255)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
        }
    if (!dst.onlyPictureWritten()) return ::testing::AssertionFailure() << "bytes outside the picture were written";
    return ::testing::AssertionSuccess();
}

// Encoded by `encoded`, decoded into a destination `extra` bytes wider, and compared.
inline ::testing::AssertionResult roundTrips(ImageView src, const lossless::Encoded& encoded, int extra = 12) {
    Destination dst(src.width, src.height, extra);
    auto st = lossless::decodeBGRA(encoded.method, encoded.body, src.width, src.height, dst.data(), dst.stride);
    if (!st) return ::testing::AssertionFailure() << "decode failed: " << st.error().message();
    return sameBGRA(src, dst);
}

}  // namespace brindle::testing
