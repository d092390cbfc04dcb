#pragma once
// Area-average ("box filter") downscaling of 4-byte pixels.
#include <cstdint>
#include <vector>

#include "core/stream/image.h"

namespace brindle::stream {

// Each output pixel is the average of the source area it covers, partly covered source pixels
// weighted by their share. Every byte of a pixel is averaged on its own, so any channel order
// works. Keeps its weight tables and row buffers between calls and rebuilds them only when the
// sizes change, so steady-state scaling allocates nothing.
class BoxScaler {
public:
    // Scales `src` to dstWidth × dstHeight pixels written at `dst` with `dstStride` bytes a row.
    // Meant for shrinking; does nothing when either image is empty.
    void scale(const ImageView& src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight);

private:
    // The source pixels one output pixel (or row) covers along one axis.
    struct Axis {
        std::vector<int> first;                 // first source index per output index
        std::vector<int> count;                 // how many source indices
        std::vector<int> offset;                // where its weights start in `weights`
        std::vector<std::uint16_t> weights;     // shares summing to kOne per output index
        int from = 0, to = 0;
        void build(int srcSize, int dstSize);
    };

    Axis x_, y_;
    std::vector<std::uint32_t> sum_;  // one output row's source rows summed, all source columns
    std::vector<std::uint16_t> row_;  // the same in 8.8 fixed point
};

}  // namespace brindle::stream
