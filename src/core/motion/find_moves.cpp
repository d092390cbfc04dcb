#include "core/motion/find_moves.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/stream/frame_diff.h"

namespace brindle::motion {

namespace {

using stream::RGBAImage;

// Segments are hashed as polynomials of their pixels (mod 2^64), so one can slide along a row
// a pixel at a time. Only ever a hint: every move is checked against the pixels.
constexpr std::uint64_t kBase = 0x9E3779B97F4A7C15ull;
constexpr int kFilterBits = 16;
constexpr int kMaxMatches = 8;
// More hint rectangles than this are searched as their bounding box.
constexpr std::size_t kMaxHints = 512;

const std::uint8_t* at(const RGBAImage& img, int x, int y) {
    return img.pixels.data() + static_cast<std::ptrdiff_t>(y) * img.stride + std::ptrdiff_t{x} * 4;
}

std::uint32_t pixel(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t hashPixels(const std::uint8_t* p, int n) {
    std::uint64_t h = 0;
    for (int i = 0; i < n; ++i) h = h * kBase + pixel(p + i * 4);
    return h;
}

// Index of the first pixel of n that differs, or n.
int firstDiff(const std::uint8_t* a, const std::uint8_t* b, int n) {
    constexpr int kChunk = 16;
    int i = 0;
    while (i + kChunk <= n && std::memcmp(a + i * 4, b + i * 4, kChunk * 4) == 0) i += kChunk;
    for (; i < n; ++i)
        if (pixel(a + i * 4) != pixel(b + i * 4)) return i;
    return n;
}

// Index of the last pixel of n that differs, or -1.
int lastDiff(const std::uint8_t* a, const std::uint8_t* b, int n) {
    constexpr int kChunk = 16;
    int i = n;
    while (i - kChunk >= 0 && std::memcmp(a + (i - kChunk) * 4, b + (i - kChunk) * 4, kChunk * 4) == 0) i -= kChunk;
    for (--i; i >= 0; --i)
        if (pixel(a + i * 4) != pixel(b + i * 4)) return i;
    return -1;
}

bool rowsEqual(const RGBAImage& a, int ax, int ay, const RGBAImage& b, int bx, int by, int n) {
    return std::memcmp(at(a, ax, ay), at(b, bx, by), static_cast<std::size_t>(n) * 4) == 0;
}

Rect bounds(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
bool near(const Rect& a, const Rect& b, int gap) {
    return a.left - gap < b.right && b.left - gap < a.right && a.top - gap < b.bottom && b.top - gap < a.bottom;
}

// The largest of the four bands of `r` that stay clear of `hole`.
Rect largestOutside(const Rect& r, const Rect& hole) {
    const Rect parts[] = {{r.left, r.top, std::min(r.right, hole.left), r.bottom},
                          {std::max(r.left, hole.right), r.top, r.right, r.bottom},
                          {r.left, r.top, r.right, std::min(r.bottom, hole.top)},
                          {r.left, std::max(r.top, hole.bottom), r.right, r.bottom}};
    Rect best{};
    for (const Rect& p : parts)
        if (!isEmpty(p) && area(p) > area(best)) best = p;
    return best;
}

// Where the pictures changed, as separate regions worth searching, largest first.
std::vector<Rect> changedRegions(const RGBAImage& prev, const RGBAImage& cur,
                                 const std::optional<std::vector<Rect>>& changed, const MoveLimits& limits) {
    const Rect frame{0, 0, cur.width, cur.height};
    std::vector<Rect> hints = changed ? *changed : stream::dirtyTiles(prev.view(), cur.view());
    for (Rect& h : hints) h = intersect(h, frame);
    std::erase_if(hints, [](const Rect& h) { return isEmpty(h); });
    if (hints.size() > kMaxHints) {
        Rect all = hints.front();
        for (const Rect& h : hints) all = bounds(all, h);
        hints.assign(1, all);
    }
    std::vector<Rect> boxes;
    for (const Rect& h : hints)
        if (Rect box = stream::changedBox(prev, cur, h); !isEmpty(box)) boxes.push_back(box);
    // Until no two are near: a grown box may reach one passed over.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size();) {
                if (near(boxes[i], boxes[j], limits.mergeGap)) {
                    boxes[i] = bounds(boxes[i], boxes[j]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                } else {
                    ++j;
                }
            }
    }
    std::erase_if(boxes, [&](const Rect& b) { return rectWidth(b) < limits.minWidth || rectHeight(b) < limits.minHeight; });
    std::sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) { return area(a) > area(b); });
    if (boxes.size() > static_cast<std::size_t>(limits.maxRegions))
        boxes.resize(static_cast<std::size_t>(limits.maxRegions));
    return boxes;
}

struct Anchor {
    int x = 0, y = 0;
    std::uint64_t hash = 0;
    bool repeated = false;  // the same segment stands elsewhere in the current picture too
    int matches = 0;
    std::array<std::int32_t, kMaxMatches> mx{}, my{};
};

// The search in one changed region.
class RegionSearch {
public:
    RegionSearch(const RGBAImage& prev, const RGBAImage& cur, const Rect& region, const MoveLimits& limits,
                 std::vector<Move>& found)
        : prev_(prev), cur_(cur), region_(region), limits_(limits), found_(found) {}

    void run() {
        const int k = limits_.segment;
        if (rectWidth(region_) < k) return;
        const std::int64_t positions = std::int64_t{rectHeight(region_)} * (rectWidth(region_) - k + 1);
        rowStep_ = static_cast<int>(std::max<std::int64_t>(
            limits_.rowStep, (positions + limits_.maxHashedPositions - 1) / limits_.maxHashedPositions));
        pickAnchors();
        if (anchors_.size() < static_cast<std::size_t>(limits_.minVotes)) return;
        scanPrevious();
        for (const Candidate& c : candidates()) {
            int tried = 0;
            for (int a : c.seeds) {
                if (found_.size() >= static_cast<std::size_t>(limits_.maxMoves)) return;
                if (tried >= limits_.maxSeedsPerCandidate) break;
                const Anchor& s = anchors_[static_cast<std::size_t>(a)];
                const Rect seed{s.x, s.y, s.x + k, s.y + 1};
                if (std::any_of(found_.begin(), found_.end(), [&](const Move& m) { return intersects(m.dst(), seed); }))
                    continue;
                ++tried;
                grow(seed, c.dx, c.dy);
            }
        }
    }

private:
    struct Candidate {
        int dx = 0, dy = 0;
        std::vector<int> seeds;  // anchors that voted for the shift
    };

    // Segments of the current picture that changed and have some detail, in bands of rowStep
    // consecutive rows spread over the region, at most maxAnchors of them.
    void pickAnchors() {
        const int k = limits_.segment;
        const int m = rowStep_;
        const int w = rectWidth(region_), h = rectHeight(region_);
        // Segments overlap in a small region, so that one still has enough of them.
        const std::int64_t spread = (std::int64_t{w} * h + limits_.maxAnchors - 1) / limits_.maxAnchors;
        int xStep = static_cast<int>(std::clamp<std::int64_t>(spread, std::max(1, k / 4), k));
        if (std::int64_t{w / xStep} * m > limits_.maxAnchors)
            xStep = static_cast<int>((std::int64_t{w} * m + limits_.maxAnchors - 1) / limits_.maxAnchors);
        const int perRow = std::max(1, (w - k) / xStep + 1);
        const int rows = std::max(m, limits_.maxAnchors / perRow);
        const int bands = std::max(1, rows / m);
        const int period = std::max(m, h / bands);

        const std::size_t tableSize = std::bit_ceil(static_cast<std::size_t>(limits_.maxAnchors) * 4);
        table_.assign(tableSize, 0);
        filter_.assign((std::size_t{1} << kFilterBits) / 64, 0);
        anchors_.clear();
        for (int b = 0; b * period < h; ++b) {
            const int y0 = region_.top + b * period + (period - m) / 2;
            for (int y = std::max(y0, region_.top); y < std::min(y0 + m, region_.bottom); ++y) {
                // Columns shift from row to row, so a narrow moved area still meets some.
                const int phase = ((y - region_.top) * 11) % xStep;
                for (int x = region_.left + std::min(phase, w - k); x + k <= region_.right; x += xStep) {
                    if (anchors_.size() >= static_cast<std::size_t>(limits_.maxAnchors)) return;
                    const std::uint8_t* p = at(cur_, x, y);
                    if (std::memcmp(p, at(prev_, x, y), static_cast<std::size_t>(k) * 4) == 0) continue;
                    int edges = 0;
                    for (int i = 1; i < k && edges < 2; ++i) edges += pixel(p + i * 4) != pixel(p + i * 4 - 4);
                    if (edges < 2) continue;  // flat, or one edge: found all along a line
                    addAnchor(x, y, hashPixels(p, k));
                }
            }
        }
    }

    void addAnchor(int x, int y, std::uint64_t hash) {
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = slot(hash);; i = (i + 1) & mask) {
            if (table_[i] == 0) {
                anchors_.push_back(Anchor{x, y, hash});
                table_[i] = static_cast<std::uint32_t>(anchors_.size());
                filter_[hash >> (64 - kFilterBits) >> 6] |= std::uint64_t{1} << ((hash >> (64 - kFilterBits)) & 63);
                return;
            }
            Anchor& other = anchors_[table_[i] - 1];
            if (other.hash == hash) {
                other.repeated = true;
                return;
            }
        }
    }

    std::size_t slot(std::uint64_t hash) const {
        return static_cast<std::size_t>((hash * 0xD6E8FEB86659FD93ull) >> 40) & (table_.size() - 1);
    }

    // Slides a segment along one row in rowStep of the previous picture inside the region and
    // notes where it meets an anchor.
    void scanPrevious() {
        const int k = limits_.segment;
        std::uint64_t topPower = 1;
        for (int i = 0; i < k; ++i) topPower *= kBase;
        const int count = rectWidth(region_) - k + 1;
        const std::size_t mask = table_.size() - 1;
        const int maxMatches = std::clamp(limits_.maxMatchesPerAnchor, 1, kMaxMatches);
        for (int y = region_.top; y < region_.bottom; y += rowStep_) {
            const std::uint8_t* row = at(prev_, region_.left, y);
            std::uint64_t h = hashPixels(row, k);
            for (int x = 0;; ++x) {
                const std::uint64_t f = h >> (64 - kFilterBits);
                if (filter_[f >> 6] >> (f & 63) & 1) {
                    for (std::size_t i = slot(h); table_[i] != 0; i = (i + 1) & mask) {
                        Anchor& a = anchors_[table_[i] - 1];
                        if (a.hash != h) continue;
                        if (a.matches < maxMatches) {
                            a.mx[static_cast<std::size_t>(a.matches)] = region_.left + x;
                            a.my[static_cast<std::size_t>(a.matches)] = y;
                        }
                        ++a.matches;
                        break;
                    }
                }
                if (x + 1 >= count) break;
                h = h * kBase + pixel(row + (x + k) * 4) - pixel(row + x * 4) * topPower;
            }
        }
    }

    // Shifts with enough votes, most first.
    std::vector<Candidate> candidates() const {
        const int maxMatches = std::clamp(limits_.maxMatchesPerAnchor, 1, kMaxMatches);
        struct Vote {
            std::int64_t key;
            int anchor;
        };
        std::vector<Vote> votes;
        for (std::size_t i = 0; i < anchors_.size(); ++i) {
            const Anchor& a = anchors_[i];
            if (a.repeated || a.matches == 0 || a.matches > maxMatches) continue;
            for (int j = 0; j < a.matches; ++j) {
                const std::int64_t dx = a.x - a.mx[static_cast<std::size_t>(j)];
                const std::int64_t dy = a.y - a.my[static_cast<std::size_t>(j)];
                votes.push_back({(dy << 32) + dx, static_cast<int>(i)});
            }
        }
        std::sort(votes.begin(), votes.end(),
                  [](const Vote& a, const Vote& b) { return a.key != b.key ? a.key < b.key : a.anchor < b.anchor; });
        std::vector<Candidate> out;
        for (std::size_t i = 0; i < votes.size();) {
            std::size_t j = i;
            while (j < votes.size() && votes[j].key == votes[i].key) ++j;
            if (j - i >= static_cast<std::size_t>(limits_.minVotes)) {
                Candidate c;
                c.dx = static_cast<int>(static_cast<std::int32_t>(votes[i].key & 0xFFFFFFFF));
                c.dy = static_cast<int>((votes[i].key - c.dx) >> 32);
                for (std::size_t v = i; v < j; ++v) c.seeds.push_back(votes[v].anchor);
                out.push_back(std::move(c));
            }
            i = j;
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const Candidate& a, const Candidate& b) { return a.seeds.size() > b.seeds.size(); });
        if (out.size() > static_cast<std::size_t>(limits_.maxCandidates))
            out.resize(static_cast<std::size_t>(limits_.maxCandidates));
        return out;
    }

    // The columns of destination row y, within [lo, hi) and around the seed's, whose pixels
    // equal the previous picture's shifted by (dx, dy); empty when the seed's do not.
    std::pair<int, int> span(int y, int lo, int hi, const Rect& seed, int dx, int dy) const {
        const int k = seed.right - seed.left;
        if (!rowsEqual(cur_, seed.left, y, prev_, seed.left - dx, y - dy, k)) return {0, 0};
        const int r =
            seed.right + firstDiff(at(cur_, seed.right, y), at(prev_, seed.right - dx, y - dy), hi - seed.right);
        const int l = lo + lastDiff(at(cur_, lo, y), at(prev_, lo - dx, y - dy), seed.left - lo) + 1;
        return {l, r};
    }

    // The largest rectangle around `seed` that moved by (dx, dy), grown a row at a time on
    // the side that keeps it wider; kept when it is worth a move.
    void grow(const Rect& seed, int dx, int dy) {
        // Destinations stay in the region, sources in the picture.
        const Rect limit = intersect(region_, {dx, dy, prev_.width + dx, prev_.height + dy});
        if (!(seed.left >= limit.left && seed.right <= limit.right && seed.top >= limit.top &&
              seed.bottom <= limit.bottom))
            return;
        auto first = span(seed.top, limit.left, limit.right, seed, dx, dy);
        if (first.second - first.first < limits_.minWidth) return;
        Rect rect{first.first, seed.top, first.second, seed.top + 1};
        Rect best = rect;
        auto next = [&](int y) -> std::pair<int, int> {
            if (y < limit.top || y >= limit.bottom) return {0, 0};
            return span(y, rect.left, rect.right, seed, dx, dy);
        };
        std::pair<int, int> up = next(rect.top - 1), down = next(rect.bottom);
        for (;;) {
            const int upWidth = std::min(up.second, rect.right) - std::max(up.first, rect.left);
            const int downWidth = std::min(down.second, rect.right) - std::max(down.first, rect.left);
            const int wide = std::max(upWidth, downWidth);
            if (wide < limits_.minWidth) break;
            const auto& taken = upWidth >= downWidth ? up : down;
            rect.left = std::max(rect.left, taken.first);
            rect.right = std::min(rect.right, taken.second);
            if (upWidth >= downWidth) {
                --rect.top;
                up = next(rect.top - 1);
            } else {
                ++rect.bottom;
                down = next(rect.bottom);
            }
            if (area(rect) > area(best)) best = rect;
        }
        accept(best, dx, dy);
    }

    // Trims `dst` clear of earlier destinations (and its source clear of them, since they are
    // written before this move reads), then keeps it if it is still big, exact and useful.
    void accept(Rect dst, int dx, int dy) {
        for (bool trimmed = true; trimmed && !isEmpty(dst);) {
            trimmed = false;
            for (const Move& m : found_) {
                for (const Rect& hole : {m.dst(), translated(m.dst(), dx, dy)}) {
                    if (intersects(dst, hole)) {
                        dst = largestOutside(dst, hole);
                        trimmed = true;
                    }
                }
            }
        }
        if (rectWidth(dst) < limits_.minWidth || rectHeight(dst) < limits_.minHeight) return;
        const int w = rectWidth(dst);
        bool changed = false;
        for (int y = dst.top; y < dst.bottom; ++y) {
            if (!rowsEqual(cur_, dst.left, y, prev_, dst.left - dx, y - dy, w)) return;
            changed = changed || !rowsEqual(cur_, dst.left, y, prev_, dst.left, y, w);
        }
        if (changed) found_.push_back(Move{translated(dst, -dx, -dy), dx, dy});
    }

    const RGBAImage& prev_;
    const RGBAImage& cur_;
    const Rect region_;
    const MoveLimits& limits_;
    std::vector<Move>& found_;
    int rowStep_ = 1;
    std::vector<Anchor> anchors_;
    std::vector<std::uint32_t> table_;   // anchor index + 1 by hash, 0 free
    std::vector<std::uint64_t> filter_;  // a bit per top bits of an anchor's hash
};

MoveLimits sane(MoveLimits l) {
    l.segment = std::clamp(l.segment, 4, 1024);
    l.minWidth = std::max(l.minWidth, l.segment);
    l.minHeight = std::max(l.minHeight, 1);
    l.maxMoves = std::clamp(l.maxMoves, 0, static_cast<int>(protocol::kMaxMoveCount));
    l.maxAnchors = std::clamp(l.maxAnchors, 1, 1 << 16);
    l.minVotes = std::max(l.minVotes, 1);
    l.rowStep = std::max(l.rowStep, 1);
    l.maxHashedPositions = std::max<std::int64_t>(l.maxHashedPositions, 1);
    l.mergeGap = std::max(l.mergeGap, 0);
    l.maxRegions = std::max(l.maxRegions, 0);
    return l;
}

}  // namespace

std::vector<Move> findMoves(const RGBAImage& previous, const RGBAImage& current,
                            const std::optional<std::vector<Rect>>& changed, const MoveLimits& asked) {
    std::vector<Move> found;
    if (previous.width != current.width || previous.height != current.height || current.width <= 0 ||
        current.height <= 0 || previous.pixels.empty() || current.pixels.empty())
        return found;
    const MoveLimits limits = sane(asked);
    if (limits.maxMoves == 0) return found;
    for (const Rect& region : changedRegions(previous, current, changed, limits)) {
        RegionSearch(previous, current, region, limits, found).run();
        if (found.size() >= static_cast<std::size_t>(limits.maxMoves)) break;
    }
    return found;
}

}  // namespace brindle::motion
