/*
 * Computes the card grid, its scroll limit and the hit list from the width and scale alone,
 * storing nothing between calls. Scroll limit and card placement both start from bookGrid, so they
 * must be given the same width and scale to agree on the columns. The hit list already has the
 * scroll subtracted; bookHitTest searches it in view coordinates, and layoutCard divides one of
 * its cards into parts.
 */
#include "app/state/book_layout.h"

#include <algorithm>

namespace brindle::app {

BookGrid bookGrid(int width, Scale s) {
    BookGrid g;
    g.gap = s(14);
    g.cardHeight = s(108);
    // The last column has no gap after it, so one gap is added to the width before dividing. At 96
    // DPI a width of 808 gives 822 / 274 = 3 columns of 260 pixels, while 807 gives 2 wider ones.
    // At least one column is kept, since the next line divides by the count.
    g.columns = std::max(1, (width + g.gap) / (g.gap + s(260)));
    g.cardWidth = (width - (g.columns - 1) * g.gap) / g.columns;
    return g;
}

int maxBookScroll(int count, int width, int height, Scale s) {
    if (count <= 0) return 0;
    const BookGrid g = bookGrid(width, s);
    // Rounds up, so a part-filled row counts: 7 cards in 3 columns take 3 rows.
    const int rows = (count + g.columns - 1) / g.columns;
    // The gap below the last row is not scrolled to. At 96 DPI, 3 rows are 3 * 122 - 14 = 352
    // pixels, so a height of 300 allows a scroll of 52.
    return std::max(0, rows * (g.gap + g.cardHeight) - g.gap - height);
}

int scrollAfterWheel(int scroll, int delta, Scale s) {
    // Multiplied before dividing; C++ division truncates toward zero.
    const long long moved = static_cast<long long>(delta) * s(48) / 120;
    // A positive delta scrolls up. The lower end is not limited here; that needs maxBookScroll.
    return static_cast<int>(std::max<long long>(0, scroll - moved));
}

std::vector<bookCardHit> layoutBookCards(const std::vector<std::string>& ids, int width, int scroll, Scale s) {
    const BookGrid g = bookGrid(width, s);
    std::vector<bookCardHit> hits;
    hits.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const int row = static_cast<int>(i) / g.columns;
        const int column = static_cast<int>(i) % g.columns;
        const int left = column * (g.gap + g.cardWidth);
        const int top = row * (g.gap + g.cardHeight) - scroll;
        const Rect card = sizedRect(left, top, g.cardWidth, g.cardHeight);
        const Rect remove = makeRect(card.right - s(36), card.top + s(10), card.right - s(10), card.top + s(36));
        hits.push_back(bookCardHit{ids[i], card, remove});
    }
    return hits;
}

// Both comparisons are inclusive, so a card that just touches an edge counts as visible.
bool cardVisible(const Rect& card, int height) { return card.bottom >= 0 && card.top <= height; }

BookHit bookHitTest(const std::vector<bookCardHit>& hits, int x, int y) {
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // The remove area lies inside the card, so it is looked at only after the card matches.
        // Points in the gaps fall through to index -1.
        if (contains(hits[i].Card, x, y)) return BookHit{static_cast<int>(i), contains(hits[i].Remove, x, y)};
    }
    return {};
}

CardParts layoutCard(const Rect& c, const Rect& remove, bool hovered, Scale s) {
    CardParts p;
    p.cornerRadius = s(14);
    p.avatarRadius = s(12);
    p.removeRadius = s(8);
    p.avatar = makeRect(c.left + s(16), c.top + s(16), c.left + s(56), c.top + s(56));
    const int textLeft = c.left + s(56) + s(14);
    // While hovered, the title gives way to the remove button: at 96 DPI it ends 40 pixels inside
    // the card instead of 16.
    p.title = makeRect(textLeft, c.top + s(14), hovered ? remove.left - s(4) : c.right - s(16), c.top + s(38));
    p.deviceID = makeRect(textLeft, c.top + s(38), c.right - s(16), c.top + s(58));
    p.stateRow = makeRect(c.left, c.bottom - s(40), c.right, c.bottom - s(12));
    p.dotRadius = s(4);
    p.dotX = c.left + s(16) + s(4);
    p.dotY = (p.stateRow.top + p.stateRow.bottom) / 2;
    p.stateLabel = makeRect(c.left + s(16) + 2 * s(4) + s(8), p.stateRow.top, c.right - s(120), p.stateRow.bottom);
    p.button = makeRect(c.right - s(16) - s(96), p.stateRow.top, c.right - s(16), p.stateRow.bottom);
    return p;
}

EmptyBookParts layoutEmptyBook(int width, int height, Scale s) {
    EmptyBookParts p;
    p.radius = s(14);
    p.box = makeRect(0, 0, width, std::min(height, s(150)));
    p.title = makeRect(s(24), s(22), width - s(24), s(22) + s(26));
    p.hint = makeRect(s(24), s(22) + s(34), width - s(24), p.box.bottom - s(22));
    return p;
}

}  // namespace brindle::app
