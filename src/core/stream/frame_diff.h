#pragma once
// What changed between two captures of the screen, in fixed tiles.
#include <optional>
#include <vector>

#include "core/base/rect.h"
#include "core/stream/image.h"

namespace brindle::stream {

inline constexpr int kDiffTileSize = 128;

// The 128 × 128 tiles (narrower or shorter at the right and bottom edges) in which the two
// pictures differ, row by row from the top left. None when either picture is missing (no
// pixels) or their sizes differ. `out` is cleared first and may be reused between calls.
void dirtyTiles(ImageView prev, ImageView cur, std::vector<Rect>& out);
std::vector<Rect> dirtyTiles(ImageView prev, ImageView cur);
std::vector<Rect> dirtyTiles(const RGBAImage* prev, const RGBAImage* cur);
// As dirtyTiles, comparing only the tiles that meet one of `changed` (the rest are known to be
// equal): what a capture that knows where the screen changed costs.
std::vector<Rect> dirtyTilesWithin(const RGBAImage& prev, const RGBAImage& cur, const std::vector<Rect>& changed);

// The smallest rectangle inside `r` holding every pixel where the two pictures (of one size)
// differ; empty when they are equal there.
Rect changedBox(const RGBAImage& prev, const RGBAImage& cur, const Rect& r);

// Makes `slot` a private copy of `cur`, reusing its memory unless the size changed.
void copyRGBA(RGBAImage& slot, const RGBAImage& cur);
void copyRGBA(std::optional<RGBAImage>& slot, const RGBAImage& cur);
// Copies only `regions` of `cur` into `slot`, which must already be the same size and equal
// to `cur` elsewhere.
void copyRegions(RGBAImage& slot, const RGBAImage& cur, const std::vector<Rect>& regions);

}  // namespace brindle::stream
