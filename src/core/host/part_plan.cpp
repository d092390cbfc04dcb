/*
 * Turns one screen image into encoded parts and hands each to the emitter before encoding the next
 * batch. forEachStreamPart takes one of three routes: a JPEG of the whole image, strips across its
 * full height, or batches of changed rectangles sorted by distance from the pointer's focus. With
 * an ExactPlan, emitMixed splits each strip or batch by content into a lossless part and a JPEG
 * part, and the exactness map learns what went out. The first encoding or emitter error ends the
 * frame; parts already emitted are not taken back.
 */
#include "core/host/part_plan.h"

#include <algorithm>

#include "core/lossless/codec.h"
#include "core/protocol/lossless_payload.h"
#include "core/protocol/tile_payload.h"
#include "core/stream/frame_diff.h"
#include "core/stream/tile_codec.h"

namespace brindle::host {

using protocol::marshalBinaryJPEG;
using protocol::marshalBinaryTiles;
using stream::dirtyTiles;

// --- geometry --------------------------------------------------------------------------------


std::vector<Rect> stripRects(std::int64_t width, std::int64_t height, std::int64_t n) {
    // With at most one strip per pixel row no strip comes out empty. A height of 0 makes n 0, so
    // the loop and its division never run.
    n = std::min(std::max<std::int64_t>(n, 1), height);
    std::vector<Rect> out;
    for (std::int64_t i = 0; i < n; ++i) {
        // Both edges are computed from the full height, so strips meet without gaps and the
        // rounding spreads out: height 100 in 12 strips gives 0-8, 8-16, 16-25 and so on, ending
        // exactly at 100.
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
    // The squared distance from the rectangle's centre is enough, as it is only compared. The
    // edges are widened before adding so that the sum cannot overflow an int.
    std::int64_t cx = (std::int64_t(r.left) + r.right) / 2, cy = (std::int64_t(r.top) + r.bottom) / 2;
    return (cx - fx) * (cx - fx) + (cy - fy) * (cy - fy);
}

void sortRectsByFocus(std::vector<Rect>& rects, std::int64_t fx, std::int64_t fy) {
    // Stable, so rectangles equally far from the focus keep the order they came in.
    std::stable_sort(rects.begin(), rects.end(), [&](const Rect& a, const Rect& b) {
        return rectFocusDist(a, fx, fy) < rectFocusDist(b, fx, fy);
    });
}

std::vector<Rect> unionRects(std::vector<Rect> base, const std::vector<Rect>& extra) {
    base.insert(base.end(), extra.begin(), extra.end());
    std::vector<Rect> out;
    out.reserve(base.size());
    for (const auto& r : base) {
        // Only identical rectangles count as repeats; overlapping ones both stay. The search is
        // linear for each rectangle, so the cost grows with the square of the count.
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

bool preferLossless(stream::ImageView region) {
    // Three bits a pixel, in bytes: a 64x64 region gives 4096 * 3 / 8 = 1536. The product is
    // formed in 64 bits.
    const auto jpegGuess = static_cast<std::size_t>(std::int64_t{region.width} * region.height * 3 / 8);
    return lossless::fitsWithin(region, jpegGuess, 64);
}

Result<Bytes> losslessPart(const RGBAImage& image, std::span<const Rect> rects) {
    std::vector<protocol::LosslessTile> tiles;
    tiles.reserve(rects.size());
    for (const Rect& r : rects) {
        // Each rectangle is encoded on its own and may get its own method; one failure discards
        // the whole part.
        auto encoded = lossless::encode(image.sub(r));
        if (!encoded) return fail(encoded.error());
        tiles.push_back({r.left, r.top, rectWidth(r), rectHeight(r), encoded->method, std::move(encoded->body)});
    }
    return protocol::marshalLosslessTiles(image.width, image.height, tiles);
}

namespace {

// One batch of rectangles of a v2 frame: the ones that suit it without loss in one part, the
// rest as JPEG in another, each part at the bounds of its own rectangles.
Status emitMixed(const RGBAImage& image, std::span<const Rect> rects, int quality, bool fullRefresh,
                 const ExactPlan& plan, const PartEmitter& emitPart) {
    std::vector<Rect> exact, lossy;
    for (const Rect& r : rects) (preferLossless(image.sub(r)) ? exact : lossy).push_back(r);
    if (!exact.empty()) {
        auto part = losslessPart(image, exact);
        if (!part) return fail(part.error());
        if (auto st = emitPart(std::make_shared<const Bytes>(std::move(*part)), boundsOf(exact), fullRefresh); !st)
            return st;
        // Recorded only once the emitter took the part, so the map never counts a refused part as
        // sent. If the JPEG half fails later, these records stay, since this part did go out.
        for (const Rect& r : exact) plan.exactness->sentExact(r, plan.now);
    }
    if (!lossy.empty()) {
        auto tiles = stream::encodeTiles(image.view(), lossy, quality);
        if (!tiles) return fail(tiles.error());
        if (auto st = emitPart(std::make_shared<const Bytes>(marshalBinaryTiles(image.width, image.height, *tiles)),
                               boundsOf(lossy), fullRefresh);
            !st)
            return st;
        for (const Rect& r : lossy) plan.exactness->sentLossy(r, plan.now);
    }
    return ok();
}

}  // namespace

// --- producing parts -------------------------------------------------------------------------

Status forEachStreamPart(const RGBAImage* image, const std::optional<RGBAImage>& previous, std::int64_t quality,
                         bool full, const std::vector<Rect>& extra, const input::PointerState& pointer,
                         const PartEmitter& emitPart,
                         const std::vector<Rect>* dirty, const ExactPlan* exact) {
    if (!image || image->width <= 0 || image->height <= 0) return fail("empty screen capture");
    if (!emitPart) return fail("missing stream emitter");
    const int width = image->width, height = image->height;
    const int q = static_cast<int>(std::clamp<std::int64_t>(quality, 0, 100));

    // Without a previous image of the same size there is nothing to compare with, so the whole
    // picture goes as a single JPEG, even with an ExactPlan.
    if (full || !previous || previous->width != width || previous->height != height) {
        auto jpeg = stream::encodeJPEG(image->view(), q);
        if (!jpeg) return fail(jpeg.error());
        if (exact) exact->exactness->reset(width, height, true, exact->now);
        return emitPart(std::make_shared<const Bytes>(marshalBinaryJPEG(width, height, *jpeg)), makeRect(0, 0, width, height),
                    true);
    }

    std::vector<Rect> rects = dirty ? *dirty : dirtyTiles(&*previous, image);
    if (exact) {
        // Only what changed inside each tile; the controller holds the rest already.
        for (Rect& r : rects) r = stream::changedBox(*previous, *image, r);
        // A tile in which no changed pixels are found shrinks to an empty box, which must not
        // reach the encoders.
        std::erase_if(rects, [](const Rect& r) { return isEmpty(r); });
    }
    // Added after the narrowing, so these rectangles go out whole even where the picture did not
    // change. An unchanged frame without extras emits nothing and succeeds.
    if (!extra.empty()) rects = unionRects(std::move(rects), extra);
    if (rects.empty()) return ok();

    // Either limit is enough: at 1920x1080 the share is reached at 829,440 dirty pixels, while 257
    // small rectangles qualify whatever their area. The strips then replace the rectangles and
    // cover unchanged areas too, hence the full refresh flag; at height 1080 each is 90 rows.
    if (tileDirtyFraction(rects, width, height) >= kStripFraction || rects.size() > kStripMaxRects) {
        for (const auto& strip : stripRects(width, height, kStripCount)) {
            if (exact) {
                // A strip is judged as a whole, so it yields exactly one part, lossless or JPEG.
                if (auto st = emitMixed(*image, std::span<const Rect>(&strip, 1), q, true, *exact, emitPart); !st) return st;
                continue;
            }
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
        // The last batch takes what is left: 20 rectangles go as 1, 2, 4, 8 and 5. The small first
        // batches let the area around the pointer leave without waiting for the rest to be
        // encoded.
        std::size_t n = std::min(tileBatchSize(batch), rects.size() - at);
        std::vector<Rect> part(rects.begin() + static_cast<std::ptrdiff_t>(at),
                               rects.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (exact) {
            // Content may split this batch into two parts, the lossless one first, so
            // nearest-first order holds between batches but not strictly within one.
            if (auto st = emitMixed(*image, part, q, false, *exact, emitPart); !st) return st;
            continue;
        }
        auto tiles = stream::encodeTiles(image->view(), part, q);
        if (!tiles) return fail(tiles.error());
        if (auto st = emitPart(std::make_shared<const Bytes>(marshalBinaryTiles(width, height, *tiles)), boundsOf(part), false);
            !st)
            return st;
    }
    return ok();
}

}  // namespace brindle::host
