#pragma once
// Finding moves between two captures: scrolled text, dragged windows.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/rect.h"
#include "core/motion/moves.h"
#include "core/stream/image.h"

namespace brindle::motion {

// Bounds on what a move must be worth and on the work spent looking for one.
struct MoveLimits {
    // Smaller moves are not reported: a 64 × 16 patch of text costs a few hundred bytes as
    // JPEG against 12 as a move, and smaller ones mostly share a tile that is sent anyway.
    int minWidth = 64;
    int minHeight = 16;
    int maxMoves = 16;
    // Pixels in one hashed row segment; longer segments of text are more often unique.
    int segment = 32;
    // Distinctive segments of the current picture looked up per changed region.
    int maxAnchors = 1024;
    // A segment found more often than this in the previous picture says nothing.
    int maxMatchesPerAnchor = 2;
    // Segments that must agree on a shift before it is tried.
    int minVotes = 3;
    // Shifts tried per region, most votes first, and anchors grown per shift.
    int maxCandidates = 8;
    int maxSeedsPerCandidate = 4;
    // One row in rowStep of the previous picture is hashed; anchors come in bands of as many
    // consecutive rows, so every vertical shift still meets one of them.
    int rowStep = 4;
    // Previous-picture positions hashed per region at most; larger regions hash fewer rows.
    std::int64_t maxHashedPositions = std::int64_t{1} << 19;
    // Changed regions searched, largest first. Changes closer than mergeGap form one region:
    // columns a scroll left alike (a log's timestamps) must not split the text in two.
    int maxRegions = 8;
    int mergeGap = 64;
};

// Moves that explain part of how `current` differs from `previous` (same size): each
// destination in `current` equals, pixel for pixel, its source in `previous`, covers pixels
// that changed, is at least minWidth × minHeight and lies within a changed region. No two
// destinations overlap and no source meets an earlier move's destination, so applying them
// in order to `previous` gives `current` inside every destination. `changed`: where the
// pictures may differ (a capture's damage), or nothing to compare them in tiles first.
[[nodiscard]] std::vector<Move> findMoves(const stream::RGBAImage& previous, const stream::RGBAImage& current,
                                          const std::optional<std::vector<Rect>>& changed,
                                          const MoveLimits& limits = {});

}  // namespace brindle::motion
