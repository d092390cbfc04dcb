/*
 * Paints the program's icon with vector calls scaled to the asked size, so one routine serves both
 * a live painter and stored pixmaps. brandIcon renders each listed size through brandPixmap on its
 * first call and hands out that same icon afterwards.
 */
#include "app/ui/brand_icon.h"

#include <QLinearGradient>
#include <QPainterPath>

#include "app/state/palette.h"
#include "app/ui/theme.h"

namespace brindle::app {

void drawBrandIcon(QPainter& p, int x, int y, int size) {
    if (size <= 0) return;
    // The shift, pen and brush set below end at restore, so the caller's painter comes back as it
    // was.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(x, y);
    const qreal s = size;
    QLinearGradient tile(0, 0, s, s);
    tile.setColorAt(0, qcolor(colorAccent));
    tile.setColorAt(1, qcolor(colorAccentPressed));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);

    // Two screens, the far one smaller, joined by a bar: this PC reaching another.
    const QColor ink = qcolor(colorOnAccent);
    // The floor keeps small icons visible: a size of 64 gives a stroke of 4, while 8 gives 1
    // instead of 0.5.
    const qreal stroke = std::max<qreal>(1.0, s / 16.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(QRectF(s * 0.16, s * 0.22, s * 0.40, s * 0.30), s * 0.04, s * 0.04);
    p.drawRoundedRect(QRectF(s * 0.52, s * 0.46, s * 0.32, s * 0.24), s * 0.04, s * 0.04);
    p.drawLine(QPointF(s * 0.36, s * 0.52), QPointF(s * 0.36, s * 0.66));
    p.drawLine(QPointF(s * 0.26, s * 0.68), QPointF(s * 0.46, s * 0.68));
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    const qreal dot = std::max<qreal>(1.0, s * 0.06);
    p.drawEllipse(QPointF(s * 0.68, s * 0.58), dot, dot);
    p.restore();
}

QPixmap brandPixmap(int size) {
    QPixmap pm(size, size);
    // A new pixmap has undefined contents, and the tile's rounded corners leave some of it
    // unpainted.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawBrandIcon(p, 0, 0, size);
    return pm;
}

QIcon brandIcon() {
    static const QIcon icon = [] {
        QIcon i;
        for (int size : brandIconSizes) i.addPixmap(brandPixmap(size));
        return i;
    }();
    return icon;
}

}  // namespace brindle::app
