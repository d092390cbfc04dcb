#include "app/ui/paint.h"

#include <QFontMetrics>
#include <QTextLayout>

namespace brindle::app {

void fillRect(QPainter& p, const Rect& r, Color c) {
    // Callers may pass strips with no width or height, such as the bars beside a picture that
    // fills the view.
    if (isEmpty(r)) return;
    p.fillRect(qrect(r), qcolor(c));
}

void roundRect(QPainter& p, const Rect& r, int radius, Color fill, Color pen) {
    if (isEmpty(r)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(qcolor(fill));
    p.setPen(QPen(qcolor(pen), 1));
    // The one-pixel outline lies inside the rectangle, as the classic call draws it.
    const QRectF box(r.left + 0.5, r.top + 0.5, rectWidth(r) - 1.0, rectHeight(r) - 1.0);
    // Qt wants a corner radius, so the ellipse width is halved, then capped at half the shorter
    // side. A rectangle 20 high with radius 20 has a box 19 high: min(10, 9.5) gives 9.5, fully
    // round ends.
    const qreal corner = std::min<qreal>(radius / 2.0, std::min(box.width(), box.height()) / 2.0);
    p.drawRoundedRect(box, corner, corner);
    p.restore();
}

void focusRing(QPainter& p, const Rect& r, int radius, Color c, int width) {
    if (isEmpty(r) || width < 1) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(qcolor(c), width));
    const qreal half = width / 2.0;
    const QRectF box(r.left + half, r.top + half, rectWidth(r) - 2 * half, rectHeight(r) - 2 * half);
    const qreal corner = std::min<qreal>(radius / 2.0, std::min(box.width(), box.height()) / 2.0);
    p.drawRoundedRect(box, corner, corner);
    p.restore();
}

void drawDot(QPainter& p, int cx, int cy, int radius, Color c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(c));
    // The extra 1 centres the dot on pixel cx: with cx 10 and radius 4 it spans 6 to 15, which is
    // pixels 6 to 14.
    p.drawEllipse(QRectF(cx - radius, cy - radius, 2.0 * radius + 1, 2.0 * radius + 1));
    p.restore();
}

namespace {

// Word-wrapped lines that fit the rectangle; the last one cut with an ellipsis when more text
// remains and `ellipsis` is asked for.
void drawWrapped(QPainter& p, const QFont& font, const QString& original, const QRect& r, bool ellipsis) {
    QFontMetrics fm(font);
    // The layout breaks lines only at its own separator.
    QString text = original;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    struct Line {
        int start, length;
        qreal y;
    };
    std::vector<Line> lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(r.width());
        if (y + line.height() > r.height() && !lines.empty()) break;
        lines.push_back({line.textStart(), line.textLength(), y});
        y += line.height();
    }
    layout.endLayout();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QString piece = text.mid(lines[i].start, lines[i].length);
        const bool last = i + 1 == lines.size();
        // Eliding starts from all the text left, not just this line, so the last line fills up
        // with words that had wrapped before it is cut.
        if (last && ellipsis && lines[i].start + lines[i].length < text.size())
            piece = fm.elidedText(text.mid(lines[i].start).replace(QChar::LineSeparator, QLatin1Char(' ')),
                                  Qt::ElideRight, r.width());
        // A line break inside the text already ended its line.
        piece.remove(QChar::LineSeparator);
        p.drawText(QRectF(r.left(), r.top() + lines[i].y, r.width(), fm.height()), Qt::AlignLeft | Qt::AlignTop,
                   piece);
    }
}

}  // namespace

void drawText(QPainter& p, const Theme& theme, const QString& text, const Rect& r, int role, Color c,
              unsigned format) {
    if (text.isEmpty() || r.left >= r.right) return;
    p.save();
    p.setFont(theme.font(role));
    p.setPen(qcolor(c));
    const QRect box = qrect(r);
    // Wrapped text starts at the top left; the centre, right and vertical centre flags have no
    // effect on this path.
    if (format & textWordBreak) {
        p.setClipRect(box);
        drawWrapped(p, theme.font(role), text, box, (format & textEndEllipsis) != 0);
        p.restore();
        return;
    }
    QString shown = text;
    if (format & textSingleLine) shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (format & textEndEllipsis) shown = QFontMetrics(theme.font(role)).elidedText(shown, Qt::ElideRight, box.width());
    int align = Qt::AlignLeft;
    if (format & textCenter) align = Qt::AlignHCenter;
    // Right wins when both the centre and right flags are set.
    if (format & textRight) align = Qt::AlignRight;
    align |= (format & textVCenter) ? Qt::AlignVCenter : Qt::AlignTop;
    p.drawText(box, align | Qt::TextSingleLine, shown);
    p.restore();
}

void fieldBox(QPainter& p, const Theme& theme, const Rect& r, bool focused) {
    roundRect(p, r, theme.S(10), colorField, focused ? colorAccent : colorBorder);
}

}  // namespace brindle::app
