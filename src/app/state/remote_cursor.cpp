#include "app/state/remote_cursor.h"

#include <algorithm>
#include <cmath>

namespace brindle::app {

void applyCursorChange(RemoteCursor& cursor, const engine::CursorChanged& change) {
    cursor.shapeID = change.shapeID;
    cursor.shape = change.shape;
    if (change.hostPosition) {
        cursor.hostPosition = change.hostPosition;
        ++cursor.hostMoves;
    }
}

ScaledCursor scaleCursor(const stream::CursorImage& shape, double scale) {
    if (!(scale > 0)) scale = 1;
    const int longest = std::max(shape.width, shape.height);
    if (longest > 0) scale = std::min(scale, double(kMaxScaledCursorSide) / longest);
    ScaledCursor s;
    s.width = std::max(1, int(std::lround(shape.width * scale)));
    s.height = std::max(1, int(std::lround(shape.height * scale)));
    s.hotX = std::clamp(int(std::floor(shape.hotX * scale)), 0, s.width - 1);
    s.hotY = std::clamp(int(std::floor(shape.hotY * scale)), 0, s.height - 1);
    return s;
}

}  // namespace brindle::app
