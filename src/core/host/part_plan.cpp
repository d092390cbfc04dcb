#include "core/host/part_plan.h"

#include <algorithm>

#include "core/protocol/tile_payload.h"
#include "core/stream/frame_diff.h"
#include "core/stream/tile_codec.h"

namespace brindle::host {

using protocol::marshalBinaryJPEG;
using protocol::marshalBinaryTiles;
using stream::dirtyTiles;

// --- geometry --------------------------------------------------------------------------------


std::vector<Rect> stripRects(std::int64_t width, std::int64_t height, std::int64_t n) {
    n = std::min(std::max<std::int64_t>(n, 1), height);
    std::vector<Rect> out;
    for (std::int64_t i = 0; i < n; ++i) {
        std::int64_t top = height * i / n, bottom = height * (i + 1) / n;
        if (top != bottom) out.push_back(makeRect(0, static_cast<int>(top), static_cast<int>(width), static_cast<int>(bottom)));
    }
    return out;
}

std::vector<Rect> clipRects(const std::vector<Rect>& rects, const Rect& b) {
    std::vector<Rect> out;
    for (const auto& r : rects) {
        if (Rect c = intersect(r, b); !isEmpty(c)) out.push_back(c);
    }
    return out;
}

std::int64_t rectFocusDist(const Rect& r, std::int64_t fx, std::int64_t fy) {
    std::int64_t cx = (std::int64_t(r.left) + r.right) / 2, cy = (std::int64_t(r.top) + r.bottom) / 2;
    return (cx - fx) * (cx - fx) + (cy - fy) * (cy - fy);
}

void sortRectsByFocus(std::vector<Rect>& rects, std::int64_t fx, std::int64_t fy) {
    std::stable_sort(rects.begin(), rects.end(), [&](const Rect& a, const Rect& b) {
        return rectFocusDist(a, fx, fy) < rectFocusDist(b, fx, fy);
    });
}

std::vector<Rect> unionRects(std::vector<Rect> base, const std::vector<Rect>& extra) {
    base.insert(base.end(), extra.begin(), extra.end());
    std::vector<Rect> out;
    out.reserve(base.size());
    for (const auto& r : base) {
        if (isEmpty(r) || std::find(out.begin(), out.end(), r) != out.end()) continue;
        out.push_back(r);
    }
    return out;
}

double tileDirtyFraction(const std::vector<Rect>& rects, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<double>(totalArea(rects)) / static_cast<double>(width * height);
}

std::size_t tileBatchSize(std::size_t index) { return index < 4 ? std::size_t{1} << index : 16; }

// --- producing parts -------------------------------------------------------------------------

Status forEachStreamPart(const RGBAImage* image, const std::optional<RGBAImage>& previous, std::int64_t quality,
                         bool full, const std::vector<Rect>& extra, const input::PointerState& pointer,
                         const PartEmitter& emitPart,
                         const std::vector<Rect>* dirty) {
    if (!image || image->width <= 0 || image->height <= 0) return fail("empty screen capture");
    if (!emitPart) return fail("missing stream emitter");
    const int width = image->width, height = image->height;
    const int q = static_cast<int>(std::clamp<std::int64_t>(quality, 0, 100));

    if (full || !previous || previous->width != width || previous->height != height) {
        auto jpeg = stream::encodeJPEG(image->view(), q);
        if (!jpeg) return fail(jpeg.error());
        return emitPart(std::make_shared<const Bytes>(marshalBinaryJPEG(width, height, *jpeg)), makeRect(0, 0, width, height),
                    true);
    }

    std::vector<Rect> rects = dirty ? *dirty : dirtyTiles(&*previous, image);
    if (!extra.empty()) rects = unionRects(std::move(rects), extra);
    if (rects.empty()) return ok();

    if (tileDirtyFraction(rects, width, height) >= kStripFraction || rects.size() > kStripMaxRects) {
        for (const auto& strip : stripRects(width, height, kStripCount)) {
            auto tiles = stream::encodeTiles(image->view(), std::span<const Rect>(&strip, 1), q);
            if (!tiles) return fail(tiles.error());
            if (auto st = emitPart(std::make_shared<const Bytes>(marshalBinaryTiles(width, height, *tiles)), strip, true); !st)
                return st;
        }
        return ok();
    }

    auto [fx, fy] = pointer.focusPixel(width, height);
    sortRectsByFocus(rects, fx, fy);
    std::size_t at = 0;
    for (std::size_t batch = 0; at < rects.size(); ++batch) {
        std::size_t n = std::min(tileBatchSize(batch), rects.size() - at);
        std::vector<Rect> part(rects.begin() + static_cast<std::ptrdiff_t>(at),
                               rects.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        auto tiles = stream::encodeTiles(image->view(), part, q);
        if (!tiles) return fail(tiles.error());
        if (auto st = emitPart(std::make_shared<const Bytes>(marshalBinaryTiles(width, height, *tiles)), boundsOf(part), false);
            !st)
            return st;
    }
    return ok();
}

}  // namespace brindle::host
