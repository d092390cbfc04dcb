#include "core/host/exactness.h"

#include <algorithm>

namespace brindle::host {

void ExactnessMap::reset(int width, int height, bool lossy, Clock::time_point now) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    cols_ = (width_ + kExactTile - 1) / kExactTile;
    rows_ = (height_ + kExactTile - 1) / kExactTile;
    tiles_.assign(std::size_t(cols_) * rows_, Tile{lossy, now});
}

Rect ExactnessMap::tileRect(int col, int row) const {
    return intersect(sizedRect(col * kExactTile, row * kExactTile, kExactTile, kExactTile), makeRect(0, 0, width_, height_));
}

ExactnessMap::Span ExactnessMap::meets(const Rect& r) const {
    const Rect c = intersect(r, makeRect(0, 0, width_, height_));
    if (isEmpty(c)) return {};
    return {c.left / kExactTile, (c.right - 1) / kExactTile + 1, c.top / kExactTile, (c.bottom - 1) / kExactTile + 1};
}

void ExactnessMap::sentLossy(const Rect& r, Clock::time_point now) {
    const Span s = meets(r);
    for (int row = s.row0; row < s.row1; ++row)
        for (int col = s.col0; col < s.col1; ++col) at(col, row) = Tile{true, now};
}

void ExactnessMap::sentExact(const Rect& r, Clock::time_point now) {
    const Span s = meets(r);
    for (int row = s.row0; row < s.row1; ++row)
        for (int col = s.col0; col < s.col1; ++col) {
            Tile& t = at(col, row);
            if (contains(r, tileRect(col, row))) t.lossy = false;
            t.sent = now;
        }
}

void ExactnessMap::moved(std::span<const motion::Move> moves, Clock::time_point now) {
    for (const auto& m : moves) {
        // Read before any destination of this move is written: source and destination may meet.
        bool sourceLossy = false;
        const Span src = meets(m.src);
        for (int row = src.row0; row < src.row1 && !sourceLossy; ++row)
            for (int col = src.col0; col < src.col1 && !sourceLossy; ++col) sourceLossy = at(col, row).lossy;
        const Rect dst = m.dst();
        const Span d = meets(dst);
        for (int row = d.row0; row < d.row1; ++row)
            for (int col = d.col0; col < d.col1; ++col) {
                Tile& t = at(col, row);
                // Wholly covered, the tile shows the source alone; else its own pixels remain too.
                t.lossy = sourceLossy || (t.lossy && !contains(dst, tileRect(col, row)));
                t.sent = now;
            }
    }
}

std::vector<Rect> ExactnessMap::due(Clock::time_point now, Clock::duration still, std::size_t most, int fx,
                                    int fy) const {
    struct Candidate {
        std::int64_t distance;
        Rect rect;
    };
    std::vector<Candidate> found;
    for (int row = 0; row < rows_; ++row)
        for (int col = 0; col < cols_; ++col) {
            const Tile& t = at(col, row);
            if (!t.lossy || now - t.sent < still) continue;
            const Rect r = tileRect(col, row);
            const std::int64_t cx = (r.left + r.right) / 2 - fx, cy = (r.top + r.bottom) / 2 - fy;
            found.push_back({cx * cx + cy * cy, r});
        }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<Rect> out;
    for (std::size_t i = 0; i < found.size() && i < most; ++i) out.push_back(found[i].rect);
    return out;
}

std::optional<Clock::time_point> ExactnessMap::nextDue(Clock::duration still) const {
    std::optional<Clock::time_point> first;
    for (const Tile& t : tiles_)
        if (t.lossy && (!first || t.sent + still < *first)) first = t.sent + still;
    return first;
}

bool ExactnessMap::exact() const {
    return std::none_of(tiles_.begin(), tiles_.end(), [](const Tile& t) { return t.lossy; });
}

}  // namespace brindle::host
