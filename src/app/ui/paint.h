#pragma once
// The drawing primitives every window paints with: filled and rounded rectangles, dots, text
// in a role font with the classic single-line, centred, word-wrapped and ellipsis formats.
#include <QPainter>
#include <QString>
#include <string_view>

#include "app/state/geometry.h"
#include "app/ui/theme.h"

namespace brindle::app {

// Text formats, combined with |.
enum TextFormat : unsigned {
    textLeft = 0,
    textCenter = 0x1,
    textRight = 0x2,
    textVCenter = 0x4,
    textWordBreak = 0x10,
    textSingleLine = 0x20,
    textEndEllipsis = 0x8000,
};
inline constexpr unsigned fmtLine = textSingleLine | textVCenter;                      // 0x24
inline constexpr unsigned fmtLineRight = textSingleLine | textVCenter | textRight;     // 0x26
inline constexpr unsigned fmtLineEllipsis = textSingleLine | textVCenter | textEndEllipsis;  // 0x8024
inline constexpr unsigned fmtCentered = textSingleLine | textVCenter | textCenter;     // 0x25

inline QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline QRect qrect(const Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

void fillRect(QPainter& p, const Rect& r, Color c);
// `radius` is the width of the corner ellipse, as the classic rounded rectangle takes it; a
// radius equal to the height gives fully round ends.
void roundRect(QPainter& p, const Rect& r, int radius, Color fill, Color pen);
void drawDot(QPainter& p, int cx, int cy, int radius, Color c);
// An outline only, `width` pixels thick inside the rectangle: the keyboard-focus ring.
void focusRing(QPainter& p, const Rect& r, int radius, Color c, int width);
// Nothing for an empty text or when left is not less than right.
void drawText(QPainter& p, const Theme& theme, const QString& text, const Rect& r, int role, Color c, unsigned format);
void fieldBox(QPainter& p, const Theme& theme, const Rect& r, bool focused);

}  // namespace brindle::app
