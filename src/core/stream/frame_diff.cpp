#include "core/stream/frame_diff.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace brindle::stream {

namespace {

// Tile columns examined together: their dirty flags fit one machine word.
constexpr int kColumnGroup = 64;

const std::uint8_t* rowAt(const ImageView& v, int x, int y) {
    return v.data + static_cast<std::ptrdiff_t>(y) * v.stride + static_cast<std::ptrdiff_t>(x) * 4;
}

}  // namespace

void dirtyTiles(ImageView prev, ImageView cur, std::vector<Rect>& out) {
    out.clear();
    if (!prev.data || !cur.data || prev.width != cur.width || prev.height != cur.height) return;
    const int width = cur.width, height = cur.height;
    if (width <= 0 || height <= 0) return;
    const int columns = (width + kDiffTileSize - 1) / kDiffTileSize;

    // Rows are walked top to bottom across a band of tiles rather than tile by tile, so memory
    // is read in order as a plain comparison of the whole picture would.
    for (int y0 = 0; y0 < height; y0 += kDiffTileSize) {
        const int rows = std::min(kDiffTileSize, height - y0);
        for (int c0 = 0; c0 < columns; c0 += kColumnGroup) {
            const int c1 = std::min(columns, c0 + kColumnGroup);
            const int x0 = c0 * kDiffTileSize;
            const std::size_t spanBytes = static_cast<std::size_t>(std::min(width, c1 * kDiffTileSize) - x0) * 4;
            const std::uint64_t all = c1 - c0 == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (c1 - c0)) - 1;
            std::uint64_t dirty = 0;
            for (int r = 0; r < rows && dirty != all; ++r) {
                const std::uint8_t* a = rowAt(prev, x0, y0 + r);
                const std::uint8_t* b = rowAt(cur, x0, y0 + r);
                // Unchanged rows are the common case: one comparison covers every tile.
                if (dirty == 0 && std::memcmp(a, b, spanBytes) == 0) continue;
                for (int c = c0; c < c1; ++c) {
                    const std::uint64_t bit = std::uint64_t{1} << (c - c0);
                    if (dirty & bit) continue;
                    const std::size_t offset = static_cast<std::size_t>(c - c0) * kDiffTileSize * 4;
                    const std::size_t bytes = std::min<std::size_t>(kDiffTileSize * 4, spanBytes - offset);
                    if (std::memcmp(a + offset, b + offset, bytes) != 0) dirty |= bit;
                }
            }
            for (std::uint64_t left = dirty; left != 0; left &= left - 1) {
                const int x = (c0 + std::countr_zero(left)) * kDiffTileSize;
                out.push_back(Rect{x, y0, std::min(width, x + kDiffTileSize), y0 + rows});
            }
        }
    }
}

std::vector<Rect> dirtyTiles(ImageView prev, ImageView cur) {
    std::vector<Rect> out;
    dirtyTiles(prev, cur, out);
    return out;
}

std::vector<Rect> dirtyTiles(const RGBAImage* prev, const RGBAImage* cur) {
    if (!prev || !cur) return {};
    return dirtyTiles(prev->view(), cur->view());
}

std::vector<Rect> dirtyTilesWithin(const RGBAImage& prev, const RGBAImage& cur, const std::vector<Rect>& changed) {
    std::vector<Rect> out;
    // A still screen, the common case, costs nothing here.
    if (changed.empty() || prev.width != cur.width || prev.height != cur.height || prev.pixels.empty() ||
        cur.pixels.empty())
        return out;
    const int width = cur.width, height = cur.height;
    const int columns = (width + kDiffTileSize - 1) / kDiffTileSize;
    const int rowsOfTiles = (height + kDiffTileSize - 1) / kDiffTileSize;
    // Tiles to look at, marked once however many regions meet them.
    std::vector<std::uint8_t> marked(static_cast<std::size_t>(columns) * rowsOfTiles, 0);
    for (const Rect& r : changed) {
        const int left = std::max(r.left, 0), top = std::max(r.top, 0);
        const int right = std::min(r.right, width), bottom = std::min(r.bottom, height);
        if (left >= right || top >= bottom) continue;
        for (int ty = top / kDiffTileSize; ty <= (bottom - 1) / kDiffTileSize; ++ty)
            for (int tx = left / kDiffTileSize; tx <= (right - 1) / kDiffTileSize; ++tx)
                marked[static_cast<std::size_t>(ty) * columns + tx] = 1;
    }
    for (int ty = 0; ty < rowsOfTiles; ++ty) {
        const int y0 = ty * kDiffTileSize, rows = std::min(kDiffTileSize, height - y0);
        for (int tx = 0; tx < columns; ++tx) {
            if (!marked[static_cast<std::size_t>(ty) * columns + tx]) continue;
            const int x0 = tx * kDiffTileSize;
            const std::size_t bytes = static_cast<std::size_t>(std::min(kDiffTileSize, width - x0)) * 4;
            for (int r = 0; r < rows; ++r) {
                if (std::memcmp(rowAt(prev.view(), x0, y0 + r), rowAt(cur.view(), x0, y0 + r), bytes) != 0) {
                    out.push_back(Rect{x0, y0, std::min(width, x0 + kDiffTileSize), y0 + rows});
                    break;
                }
            }
        }
    }
    return out;
}

void copyRegions(RGBAImage& slot, const RGBAImage& cur, const std::vector<Rect>& regions) {
    if (slot.width != cur.width || slot.height != cur.height) return copyRGBA(slot, cur);
    for (const Rect& r : regions) {
        const int left = std::max(r.left, 0), top = std::max(r.top, 0);
        const int right = std::min(r.right, cur.width), bottom = std::min(r.bottom, cur.height);
        if (left >= right || top >= bottom) continue;
        const std::size_t bytes = static_cast<std::size_t>(right - left) * 4;
        for (int y = top; y < bottom; ++y)
            std::memcpy(slot.pixels.data() + static_cast<std::size_t>(y) * slot.stride + static_cast<std::size_t>(left) * 4,
                        cur.pixels.data() + static_cast<std::size_t>(y) * cur.stride + static_cast<std::size_t>(left) * 4,
                        bytes);
    }
}

void copyRGBA(RGBAImage& slot, const RGBAImage& cur) {
    if (slot.width != cur.width || slot.height != cur.height || slot.stride != cur.width * 4)
        slot.resize(cur.width, cur.height);
    if (slot.pixels.empty()) return;
    const std::size_t rowBytes = static_cast<std::size_t>(cur.width) * 4;
    if (cur.stride == slot.stride) {
        std::memcpy(slot.pixels.data(), cur.pixels.data(), rowBytes * static_cast<std::size_t>(cur.height));
        return;
    }
    for (int y = 0; y < cur.height; ++y)
        std::memcpy(slot.pixels.data() + y * rowBytes, cur.pixels.data() + static_cast<std::size_t>(y) * cur.stride,
                    rowBytes);
}

void copyRGBA(std::optional<RGBAImage>& slot, const RGBAImage& cur) {
    if (!slot) slot.emplace();
    copyRGBA(*slot, cur);
}

Rect changedBox(const RGBAImage& prev, const RGBAImage& cur, const Rect& r) {
    const Rect c = intersect(r, makeRect(0, 0, std::min(prev.width, cur.width), std::min(prev.height, cur.height)));
    if (isEmpty(c)) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(rectWidth(c)) * 4;
    auto rowAt = [&](const RGBAImage& img, int y) {
        return img.pixels.data() + static_cast<std::size_t>(y) * img.stride + static_cast<std::size_t>(c.left) * 4;
    };
    int top = c.top;
    while (top < c.bottom && std::memcmp(rowAt(prev, top), rowAt(cur, top), rowBytes) == 0) ++top;
    if (top == c.bottom) return {};
    int bottom = c.bottom;
    while (std::memcmp(rowAt(prev, bottom - 1), rowAt(cur, bottom - 1), rowBytes) == 0) --bottom;
    const int w = rectWidth(c);
    int left = w, right = 0;  // in pixels from c.left
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t *a = rowAt(prev, y), *b = rowAt(cur, y);
        if (std::memcmp(a, b, rowBytes) == 0) continue;
        int l = 0;
        while (l < left && std::memcmp(a + l * 4, b + l * 4, 4) == 0) ++l;
        left = std::min(left, l);
        int rr = w;
        while (rr > right && std::memcmp(a + (rr - 1) * 4, b + (rr - 1) * 4, 4) == 0) --rr;
        right = std::max(right, rr);
    }
    return makeRect(c.left + left, top, c.left + right, bottom);
}

}  // namespace brindle::stream
