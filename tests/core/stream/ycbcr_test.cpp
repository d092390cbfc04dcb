#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <random>
#include <vector>

#include "core/stream/tile_codec.h"
#include "core/stream/ycbcr.h"
#include "support/codec_images.h"

namespace brindle {
namespace {

using namespace brindle::stream;
using namespace brindle::testing;

std::uint8_t clamped(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The conversion written out pixel by pixel, as the reference.
std::vector<std::uint8_t> expectedBGRA(const YCbCrPlanes& p) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int Y = p.y[y * p.yStride + x];
            std::uint8_t* o = out.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
            if (!p.cb) {
                o[0] = o[1] = o[2] = static_cast<std::uint8_t>(Y);
            } else {
                const std::size_t c = (y / p.vFactor) * p.cStride + x / p.hFactor;
                const int cb = p.cb[c] - 128, cr = p.cr[c] - 128;
                o[0] = clamped(Y + ((116130 * cb + 32768) >> 16));
                o[1] = clamped(Y - ((22554 * cb + 46802 * cr + 32768) >> 16));
                o[2] = clamped(Y + ((91881 * cr + 32768) >> 16));
            }
            o[3] = 255;
        }
    return out;
}

struct Layout {
    int subsamp, h, v;
};
const Layout kLayouts[] = {{TJSAMP_444, 1, 1}, {TJSAMP_422, 2, 1}, {TJSAMP_420, 2, 2}, {TJSAMP_440, 1, 2},
                           {TJSAMP_411, 4, 1}};

TEST(YCbCrToBGRA, EveryLayoutAndWidthMatchesTheFormulaIncludingTheClamps) {
    std::mt19937 rng(11);
    for (const Layout& l : kLayouts)
        for (int width : {1, 15, 16, 17, 33, 128, 131}) {
            const int height = 7;
            const std::size_t cw = (width + l.h - 1) / l.h, ch = (height + l.v - 1) / l.v;
            const std::size_t yStride = width + 5, cStride = cw + 3;  // padded rows
            std::vector<std::uint8_t> Y(yStride * height), Cb(cStride * ch), Cr(cStride * ch);
            // Extremes often, so that every channel clamps at both ends somewhere.
            auto sample = [&] { return std::uint8_t(rng() % 3 == 0 ? (rng() % 2) * 255 : rng()); };
            for (auto* plane : {&Y, &Cb, &Cr})
                for (auto& b : *plane) b = sample();
            YCbCrPlanes p{Y.data(), yStride, Cb.data(), Cr.data(), cStride, width, height, l.h, l.v};
            const std::size_t dstStride = width * 4 + 12;
            std::vector<std::uint8_t> dst(dstStride * height, 0xAB);
            ycbcrToBGRA(p, dst.data(), dstStride);
            const auto want = expectedBGRA(p);
            for (int y = 0; y < height; ++y) {
                ASSERT_EQ(std::vector<std::uint8_t>(dst.begin() + y * dstStride, dst.begin() + y * dstStride + width * 4),
                          std::vector<std::uint8_t>(want.begin() + y * width * 4, want.begin() + (y + 1) * width * 4))
                    << "layout " << l.h << "x" << l.v << ", width " << width << ", row " << y;
                for (std::size_t i = width * 4; i < dstStride; ++i)
                    ASSERT_EQ(dst[y * dstStride + i], 0xAB) << "wrote past the row";
            }
            p.cb = p.cr = nullptr;
            ycbcrToBGRA(p, dst.data(), dstStride);
            const auto grey = expectedBGRA(p);
            for (int y = 0; y < height; ++y)
                ASSERT_TRUE(std::equal(grey.begin() + y * width * 4, grey.begin() + (y + 1) * width * 4,
                                       dst.begin() + y * dstStride))
                    << "grey, width " << width;
        }
}

// The decoder's own planes, for the reference.
struct DecodedPlanes {
    std::vector<std::uint8_t> y, cb, cr;
    YCbCrPlanes view;
};

DecodedPlanes planesOf(const Bytes& jpeg, const Layout& l, int w, int h) {
    DecodedPlanes d;
    int strides[3];
    unsigned char* planes[3];
    std::vector<std::uint8_t>* bufs[3] = {&d.y, &d.cb, &d.cr};
    for (int i = 0; i < 3; ++i) {
        strides[i] = tjPlaneWidth(i, w, l.subsamp);
        bufs[i]->resize(static_cast<std::size_t>(strides[i]) * tjPlaneHeight(i, h, l.subsamp));
        planes[i] = bufs[i]->data();
    }
    tjhandle tj = tjInitDecompress();
    EXPECT_EQ(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, w, strides, h, 0), 0);
    tjDestroy(tj);
    d.view = YCbCrPlanes{d.y.data(), std::size_t(strides[0]), d.cb.data(), d.cr.data(), std::size_t(strides[1]),
                         w, h, l.h, l.v};
    return d;
}

TEST(DecodeRemoteJPEG, ColourPixelsAreTheFormulaAppliedToTheDecodedPlanes) {
    const RGBAImage img = paintedImage(133, 70, [](int x, int y) {
        return Pixel{std::uint8_t(x * 37 ^ y * 11), std::uint8_t(x * 3 + y * 5), std::uint8_t((x / 9 + y / 7) * 40)};
    });
    for (const Layout& l : kLayouts) {
        const Bytes jpeg = bareJpeg(img, 85, l.subsamp);
        ASSERT_FALSE(jpeg.empty());
        const auto want = expectedBGRA(planesOf(jpeg, l, img.width, img.height).view);
        auto frame = decodeRemoteJPEG(jpeg);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->BGRA, want) << "layout " << l.h << "x" << l.v;

        // Into a larger picture: the same pixels at the offset, nothing around them touched.
        const int W = 200, H = 90, ox = 31, oy = 9;
        std::vector<std::uint8_t> canvas(std::size_t(W) * H * 4, 0x5C);
        auto st = decodeRemoteJPEGInto(jpeg, img.width, img.height, canvas.data() + (oy * W + ox) * 4, W * 4);
        ASSERT_TRUE(st) << st.error().message();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint8_t* got = canvas.data() + (std::size_t(y) * W + x) * 4;
                const bool inside = x >= ox && x < ox + img.width && y >= oy && y < oy + img.height;
                const std::uint8_t* ref = inside ? want.data() + ((y - oy) * img.width + (x - ox)) * 4 : nullptr;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(got[c], inside ? ref[c] : 0x5C) << x << "," << y << " layout " << l.h << "x" << l.v;
            }
    }
}

TEST(DecodeRemoteJPEGInto, RefusedPicturesLeaveTheDestinationAsItWas) {
    const Bytes good = solidJpeg(64, 48, Pixel{200, 30, 90});
    const Bytes cases[] = {
        solidJpeg(63, 48, Pixel{1, 2, 3}),        // a column short of its record
        solidJpeg(64, 49, Pixel{1, 2, 3}),        // a row too many
        Bytes(good.begin(), good.end() - 30),     // header fine, data cut off
        Bytes{0xFF, 0xD8, 0xFF, 0xD9},            // no picture at all
        greyJpeg(64, 40),
    };
    std::vector<std::uint8_t> dst(64 * 48 * 4, 0x77);
    for (const Bytes& c : cases) {
        EXPECT_FALSE(decodeRemoteJPEGInto(c, 64, 48, dst.data(), 64 * 4)) << c.size();
        ASSERT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 0x77; })) << c.size();
    }
    EXPECT_FALSE(decodeRemoteJPEGInto(good, 64, 48, dst.data(), 63 * 4)) << "rows overlap";
    ASSERT_TRUE(decodeRemoteJPEGInto(good, 64, 48, dst.data(), 64 * 4));
    EXPECT_EQ(dst[3], 255);
}

}  // namespace
}  // namespace brindle
