#include "app/ui/remote_cursor_view.h"

#include <QCursor>
#include <QImage>
#include <QPainter>

namespace brindle::app {

void RemoteCursorView::follow(QWidget& view, const RemoteCursor& cursor, const Rect& fit, int frameWidth,
                              int frameHeight) {
    const bool hasPicture = frameWidth > 0 && frameHeight > 0 && fit.right > fit.left;
    if (!cursor.shape || !hasPicture) {
        if (shape_) view.unsetCursor();
        cursor_ = {};
        shape_ = nullptr;
        shapeID_ = -1;
        drawn_ = false;
        return;
    }
    const double scale = double(fit.right - fit.left) / frameWidth;
    const ScaledCursor scaled = scaleCursor(*cursor.shape, scale);
    if (cursor.shape.get() != shape_ || scaled != scaled_) {
        const stream::CursorImage& c = *cursor.shape;
        // Premultiplied 0xAARRGGBB is Qt's premultiplied ARGB32; wrapped for the one copy that scaling makes.
        const QImage image(reinterpret_cast<const uchar*>(c.argb.data()), c.width, c.height, c.width * 4,
                           QImage::Format_ARGB32_Premultiplied);
        const QImage sized = scaled.width == c.width && scaled.height == c.height
                                 ? image.copy()
                                 : image.scaled(scaled.width, scaled.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pixmap_ = QPixmap::fromImage(sized);
        view.setCursor(QCursor(pixmap_, scaled.hotX, scaled.hotY));
        scaled_ = scaled;
    }
    cursor_ = cursor;
    shape_ = cursor_.shape.get();
    shapeID_ = cursor.shapeID;
    drawn_ = cursor.hostPosition && cursor.hostMoves > dismissedMoves_;
    if (drawn_) {
        const auto [x, y] = *cursor.hostPosition;
        at_ = QPoint(fit.left + int(x * (fit.right - fit.left) / frameWidth) - scaled_.hotX,
                     fit.top + int(y * (fit.bottom - fit.top) / frameHeight) - scaled_.hotY);
    }
}

void RemoteCursorView::paint(QPainter& painter) const {
    if (drawn_ && !pixmap_.isNull()) painter.drawPixmap(at_, pixmap_);
}

bool RemoteCursorView::localMouseMoved() {
    dismissedMoves_ = cursor_.hostMoves;
    const bool was = drawn_;
    drawn_ = false;
    return was;
}

}  // namespace brindle::app
