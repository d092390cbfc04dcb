#pragma once
// The address book's grid of cards, its scrolling and hit-testing. The hit list is rebuilt at
// every paint, so clicks and hover always use what the user last saw.
#include <string>
#include <vector>

#include "app/state/geometry.h"
#include "app/state/scale.h"

namespace brindle::app {

struct BookGrid {
    int gap = 0;
    int cardHeight = 0;
    int columns = 1;
    int cardWidth = 0;
};
BookGrid bookGrid(int width, Scale s);

// The largest scroll offset for `count` cards in a window `height` tall.
int maxBookScroll(int count, int width, int height, Scale s);
// One wheel turn of `delta` (120 a notch) moves S(48) pixels; never above the top.
int scrollAfterWheel(int scroll, int delta, Scale s);

struct bookCardHit {
    std::string ID;
    Rect Card;
    Rect Remove;
};

// Cards for `ids` in order, with `scroll` already limited to its largest value.
std::vector<bookCardHit> layoutBookCards(const std::vector<std::string>& ids, int width, int scroll, Scale s);
bool cardVisible(const Rect& card, int height);

struct BookHit {
    int index = -1;
    bool overRemove = false;
    friend bool operator==(const BookHit&, const BookHit&) = default;
};
BookHit bookHitTest(const std::vector<bookCardHit>& hits, int x, int y);

// The painted parts of one card.
struct CardParts {
    Rect avatar, title, deviceID, stateRow, stateLabel, button;
    int dotX = 0, dotY = 0, dotRadius = 0;
    int cornerRadius = 0, avatarRadius = 0, removeRadius = 0;
};
CardParts layoutCard(const Rect& card, const Rect& remove, bool hovered, Scale s);

// The empty book's box and texts.
struct EmptyBookParts {
    Rect box, title, hint;
    int radius = 0;
};
EmptyBookParts layoutEmptyBook(int width, int height, Scale s);

}  // namespace brindle::app
