#include "core/stream/box_scale.h"

#include <algorithm>

namespace brindle::stream {
namespace {

// Weights are fractions of kOne. Vertical sums keep 8 fraction bits (at most 255 × 256 fits
// 16 bits) and horizontal sums of those fit 32 bits: 65280 × 16384 < 2^32.
constexpr std::uint32_t kOneShift = 14;
constexpr std::uint32_t kOne = 1u << kOneShift;
constexpr std::uint32_t kRowShift = kOneShift - 8;
constexpr std::uint32_t kOutShift = kOneShift + 8;

}  // namespace

void BoxScaler::Axis::build(int srcSize, int dstSize) {
    if (from == srcSize && to == dstSize) return;
    from = srcSize;
    to = dstSize;
    first.assign(dstSize, 0);
    count.assign(dstSize, 0);
    offset.assign(dstSize, 0);
    weights.clear();
    // In units of 1/(srcSize·dstSize): source pixel i spans [i·dst, (i+1)·dst) and output
    // pixel o spans [o·src, (o+1)·src), so every overlap is a whole number of units.
    const std::int64_t s = srcSize, d = dstSize;
    for (int o = 0; o < dstSize; ++o) {
        const std::int64_t lo = o * s, hi = (o + 1) * s;
        const int i0 = static_cast<int>(lo / d);
        const int i1 = static_cast<int>(std::min<std::int64_t>((hi - 1) / d, s - 1));
        first[o] = i0;
        count[o] = i1 - i0 + 1;
        offset[o] = static_cast<int>(weights.size());
        std::uint32_t total = 0;
        std::size_t largest = weights.size();
        for (int i = i0; i <= i1; ++i) {
            const std::int64_t overlap = std::min(hi, (i + 1) * d) - std::max(lo, i * d);
            const auto w = static_cast<std::uint16_t>((overlap * kOne + s / 2) / s);
            if (weights.size() == largest || w > weights[largest]) largest = weights.size();
            weights.push_back(w);
            total += w;
        }
        // Rounding may leave the shares a little off kOne; the largest one absorbs it.
        weights[largest] = static_cast<std::uint16_t>(weights[largest] + kOne - total);
    }
}

namespace {

// acc[i] (+)= row[i] × w over n values, in fixed-size blocks the compiler turns into vector code.
template <bool First>
void weighRow(std::uint32_t* __restrict acc, const std::uint8_t* __restrict row, std::uint32_t w, std::size_t n) {
    constexpr std::size_t kBlock = 16;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j) acc[i + j] = (First ? 0 : acc[i + j]) + row[i + j] * w;
    for (; i < n; ++i) acc[i] = (First ? 0 : acc[i]) + row[i] * w;
}

}  // namespace

void BoxScaler::scale(const ImageView& src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) {
    if (src.data == nullptr || src.width < 1 || src.height < 1 || dst == nullptr || dstWidth < 1 || dstHeight < 1)
        return;
    x_.build(src.width, dstWidth);
    y_.build(src.height, dstHeight);
    const std::size_t values = static_cast<std::size_t>(src.width) * 4;
    sum_.resize(values);
    row_.resize(values);
    // Down the columns first: that pass touches every source byte and runs as vector code;
    // across the rows second, on output rows only.
    for (int o = 0; o < dstHeight; ++o) {
        const std::uint16_t* wy = y_.weights.data() + y_.offset[o];
        for (int k = 0, n = y_.count[o]; k < n; ++k) {
            const std::uint8_t* in = src.data + static_cast<std::size_t>(y_.first[o] + k) * src.stride;
            if (k == 0)
                weighRow<true>(sum_.data(), in, wy[k], values);
            else
                weighRow<false>(sum_.data(), in, wy[k], values);
        }
        for (std::size_t i = 0; i < values; ++i) row_[i] = static_cast<std::uint16_t>(sum_[i] >> kRowShift);

        std::uint8_t* out = dst + static_cast<std::size_t>(o) * dstStride;
        for (int x = 0; x < dstWidth; ++x, out += 4) {
            const std::uint16_t* p = row_.data() + static_cast<std::size_t>(x_.first[x]) * 4;
            const std::uint16_t* wx = x_.weights.data() + x_.offset[x];
            std::uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            for (int k = 0, n = x_.count[x]; k < n; ++k, p += 4) {
                a0 += p[0] * std::uint32_t{wx[k]};
                a1 += p[1] * std::uint32_t{wx[k]};
                a2 += p[2] * std::uint32_t{wx[k]};
                a3 += p[3] * std::uint32_t{wx[k]};
            }
            constexpr std::uint32_t half = 1u << (kOutShift - 1);
            out[0] = static_cast<std::uint8_t>((a0 + half) >> kOutShift);
            out[1] = static_cast<std::uint8_t>((a1 + half) >> kOutShift);
            out[2] = static_cast<std::uint8_t>((a2 + half) >> kOutShift);
            out[3] = static_cast<std::uint8_t>((a3 + half) >> kOutShift);
        }
    }
}

}  // namespace brindle::stream
