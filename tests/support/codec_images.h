#pragma once
// Pictures and JPEGs for codec and canvas tests.
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>

#include "core/stream/image.h"
#include "core/stream/remote_frame.h"
#include "core/stream/tile_codec.h"

namespace brindle::testing {

using stream::RGBAImage;
using stream::RemoteFrame;
using stream::ImageView;

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0;
};

inline RGBAImage paintedImage(int w, int h, const std::function<Pixel(int x, int y)>& paint) {
    RGBAImage img;
    img.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel p = paint(x, y);
            std::uint8_t* px = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + x * 4;
            px[0] = p.r, px[1] = p.g, px[2] = p.b, px[3] = 0x11;  // alpha is not part of the picture
        }
    return img;
}

inline RGBAImage solidImage(int w, int h, Pixel p) {
    return paintedImage(w, h, [p](int, int) { return p; });
}

// Smooth enough that JPEG keeps every pixel close to its original.
inline RGBAImage gradientImage(int w, int h) {
    return paintedImage(w, h, [w, h](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                     static_cast<std::uint8_t>((x + y) * 255 / (w + h))};
    });
}

inline RGBAImage noiseImage(int w, int h, unsigned seed = 7) {
    std::mt19937 rng(seed);
    RGBAImage img;
    img.resize(w, h);
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    return img;
}

inline Bytes jpegOf(const RGBAImage& img, int quality = 90) {
    auto jpeg = encodeJPEG(img.view(), quality);
    return jpeg ? *jpeg : Bytes{};
}

inline Bytes solidJpeg(int w, int h, Pixel p, int quality = 90) { return jpegOf(solidImage(w, h, p), quality); }

// tjCompress2 called directly with the settings the host uses (4:2:0, RGBX input), at any
// quality, or with another chroma layout a peer might choose.
inline Bytes bareJpeg(const RGBAImage& img, int quality, int subsamp = TJSAMP_420) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes jpeg;
    if (tjCompress2(tj, img.pixels.data(), img.width, img.stride, img.height, TJPF_RGBX, &out, &size, subsamp,
                    quality, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// A single-channel JPEG, which the host never sends but a peer might.
inline Bytes greyJpeg(int w, int h) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 7);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes jpeg;
    if (tjCompress2(tj, grey.data(), w, 0, h, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 90, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// B, G, R, A of one pixel of a decoded picture.
inline const std::uint8_t* pixelAt(const RemoteFrame& f, int x, int y) {
    return f.BGRA.data() + (static_cast<std::size_t>(y) * f.Width + x) * 4;
}

// Largest difference of any colour channel between a decoded region and the original it came
// from, with the region's top-left at (ox, oy) in `original`.
inline int maxChannelError(const RemoteFrame& f, const RGBAImage& original, int ox = 0, int oy = 0) {
    int worst = 0;
    for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x < f.Width; ++x) {
            const std::uint8_t* d = pixelAt(f, x, y);
            const std::uint8_t* s =
                original.pixels.data() + static_cast<std::size_t>(oy + y) * original.stride + (ox + x) * 4;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(d[2 - c]) - int(s[c])));
        }
    return worst;
}

}  // namespace brindle::testing
