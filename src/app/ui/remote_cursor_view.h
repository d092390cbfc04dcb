#pragma once
// The host's pointer on the remote view: the shape becomes the view's own mouse cursor, scaled
// with the picture (no round trip when the local mouse moves), and is drawn where the host's
// user moved it until the local mouse moves again. UI thread only.
#include <QPixmap>
#include <QWidget>
#include <cstdint>

#include "app/state/remote_cursor.h"
#include "core/base/rect.h"

class QPainter;

namespace brindle::app {

class RemoteCursorView {
public:
    // Follows `cursor` for a picture of frameWidth drawn into `fit`: sets or unsets the view's cursor.
    void follow(QWidget& view, const RemoteCursor& cursor, const Rect& fit, int frameWidth, int frameHeight);
    // Draws the shape at the host's position when the host moved it since the local mouse last did.
    void paint(QPainter& painter) const;
    // The local mouse moved: the host's position is no longer drawn. True when it was.
    bool localMouseMoved();

private:
    int shapeID_ = -1;
    const stream::CursorImage* shape_ = nullptr;  // kept alive by `cursor_`
    RemoteCursor cursor_;
    ScaledCursor scaled_;
    QPixmap pixmap_;
    std::uint64_t dismissedMoves_ = 0;
    bool drawn_ = false;
    QPoint at_;  // the top-left where the host's position draws the shape
};

}  // namespace brindle::app
