#pragma once
// The program's icon, drawn rather than loaded: a teal tile with two linked screens, at the
// sizes the desktop asks for (16, 24, 32, 48, 64, 128 and 256 pixels).
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace brindle::app {

inline constexpr int brandIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QPixmap brandPixmap(int size);
QIcon brandIcon();
void drawBrandIcon(QPainter& p, int x, int y, int size);

}  // namespace brindle::app
