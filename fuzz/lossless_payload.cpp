// Arbitrary bytes as a lossless tile set: the payload parser, then every record decoded into a
// picture of its own size with a margin after each row. A record is decoded only up to a
// megapixel, so one input stays cheap; the parser already keeps a payload to one screenful.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/lossless/codec.h"
#include "core/protocol/lossless_payload.h"
#include "fuzz/support.h"

namespace {

using namespace brindle;
using namespace brindle::protocol;
using brindle::fuzz::require;

constexpr std::int64_t kMaxDecodedPixels = 1 << 20;
constexpr std::size_t kMargin = 12;
constexpr std::uint8_t kMarker = 0xA5;

void decodeRecord(const LosslessTileView& t) {
    const std::size_t stride = 4 * static_cast<std::size_t>(t.w) + kMargin;
    std::vector<std::uint8_t> dst(stride * static_cast<std::size_t>(t.h), kMarker);
    auto st = lossless::decodeBGRA(t.method, t.body, t.w, t.h, dst.data(), stride);
    if (!st) {
        // A refused body leaves the picture as it was.
        for (std::uint8_t b : dst) require(b == kMarker);
        return;
    }
    // Only the rectangle is written, every pixel opaque; its margin is as it was.
    for (int y = 0; y < t.h; ++y) {
        const std::uint8_t* row = dst.data() + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < t.w; ++x) require(row[4 * x + 3] == 255);
        for (std::size_t i = 4 * static_cast<std::size_t>(t.w); i < stride; ++i) require(row[i] == kMarker);
    }
    if (t.method == LosslessMethod::solid)
        for (std::size_t i = 4; i < dst.size(); i += 4)
            if (i % stride < 4 * static_cast<std::size_t>(t.w)) require(dst[i] == dst[0] && dst[i + 1] == dst[1] && dst[i + 2] == dst[2]);

    // Whatever decoded encodes again, exactly.
    stream::RGBAImage rgba;
    rgba.resize(t.w, t.h);
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) {
            const std::uint8_t* s = dst.data() + stride * static_cast<std::size_t>(y) + 4 * x;
            std::uint8_t* d = rgba.pixels.data() + static_cast<std::size_t>(rgba.stride) * y + 4 * x;
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
        }
    auto again = lossless::encode(rgba.view());
    require(bool(again));
    std::vector<std::uint8_t> back(stride * static_cast<std::size_t>(t.h), kMarker);
    require(bool(lossless::decodeBGRA(again->method, again->body, t.w, t.h, back.data(), stride)));
    require(back == dst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parseLosslessTiles(ByteView(data, size));
    if (!parsed) return 0;
    std::int64_t area = 0;
    for (const LosslessTileView& t : parsed->tiles) {
        require(t.w >= 1 && t.h >= 1 && t.x + t.w <= parsed->width && t.y + t.h <= parsed->height);
        require(!t.body.empty() && t.body.data() >= data && t.body.data() + t.body.size() <= data + size);
        area += std::int64_t{t.w} * t.h;
        if (std::int64_t{t.w} * t.h <= kMaxDecodedPixels) decodeRecord(t);
    }
    require(area <= std::int64_t{parsed->width} * parsed->height);
    return 0;
}
