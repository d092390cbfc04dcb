// Arbitrary bytes through the move payload's parser; what parses is applied to a picture of at
// most 256 × 256 (moves reaching past it are clipped), as RGBA and as the controller's BGRA,
// and compared with a copy made pixel by pixel from a snapshot before each move.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/motion/moves.h"
#include "core/protocol/move_payload.h"
#include "fuzz/support.h"

namespace {

using namespace brindle;
using namespace brindle::motion;
using namespace brindle::protocol;
using brindle::fuzz::require;

constexpr int kMaxSide = 256;

void referenceApply(stream::RGBAImage& img, const std::vector<Move>& moves) {
    std::vector<std::uint8_t> source;
    for (const Move& m : moves) {
        // Only pixels whose source and destination are both inside move.
        auto inside = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < img.width && y < img.height && x + m.dx >= 0 && y + m.dy >= 0 &&
                   x + m.dx < img.width && y + m.dy < img.height;
        };
        const int right = std::min(m.src.right, img.width), bottom = std::min(m.src.bottom, img.height);
        source.clear();
        for (int y = m.src.top; y < bottom; ++y)
            for (int x = m.src.left; x < right; ++x)
                if (inside(x, y)) {
                    const std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + x * 4;
                    source.insert(source.end(), p, p + 4);
                }
        std::size_t at = 0;
        for (int y = m.src.top; y < bottom; ++y)
            for (int x = m.src.left; x < right; ++x)
                if (inside(x, y)) {
                    const std::size_t to = static_cast<std::size_t>(y + m.dy) * img.stride + (x + m.dx) * 4;
                    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), 4, img.pixels.begin() + to);
                    at += 4;
                }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    auto parsed = parseMoves(input);
    if (!parsed) return 0;
    const MovesPayload& p = *parsed;
    require(p.width >= 1 && p.width <= kMaxFrameDimension && p.height >= 1 && p.height <= kMaxFrameDimension);
    require(!p.moves.empty() && p.moves.size() <= kMaxMoveCount);
    std::int64_t area = 0;
    std::vector<Move> moves;
    for (const MoveRecord& r : p.moves) {
        require(r.w >= 1 && r.h >= 1 && r.srcX + r.w <= p.width && r.srcY + r.h <= p.height &&
                r.dstX + r.w <= p.width && r.dstY + r.h <= p.height);
        area += std::int64_t{r.w} * r.h;
        moves.push_back(fromRecord(r));
        require(toRecord(moves.back()) == r);
    }
    require(area <= std::int64_t{kMaxMovedFrames} * p.width * p.height);
    // One encoding per payload: what parses is written back byte for byte.
    const Bytes again = marshalMoves(p.width, p.height, p.moves);
    require(std::equal(again.begin(), again.end(), input.begin(), input.end()));

    // No two pixels alike, so a pixel taken from the wrong place shows.
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> v(std::size_t{kMaxSide} * kMaxSide * 4);
        for (std::size_t i = 0; i < v.size(); i += 4) {
            const std::uint32_t n = static_cast<std::uint32_t>(i / 4) * 2654435761u;
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&n), 4, v.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return v;
    }();
    stream::RGBAImage img;
    img.resize(std::min(p.width, kMaxSide), std::min(p.height, kMaxSide));
    std::copy_n(pattern.begin(), img.pixels.size(), img.pixels.begin());
    stream::RGBAImage want = img;
    stream::RemoteFrame frame{img.width, img.height, img.pixels};
    applyMoves(img, moves);
    applyMoves(frame, moves);
    referenceApply(want, moves);
    require(img.pixels == want.pixels);
    require(frame.BGRA == want.pixels);
    return 0;
}
