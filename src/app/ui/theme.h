#pragma once
// The theme at the current DPI: the thirteen role fonts with their measured line heights, and
// the colours as Qt wants them. One per program, changed only on the UI thread.
#include <QColor>
#include <QFont>
#include <array>

#include "app/state/font_roles.h"
#include "app/state/palette.h"
#include "app/state/scale.h"

namespace brindle::app {

inline QColor qcolor(Color c) { return QColor(c.r, c.g, c.b); }

class Theme {
public:
    explicit Theme(int dpi = defaultDpi);

    // Rebuilds the fonts and line heights for another DPI.
    void setDpi(int dpi);
    int dpi() const { return scale_.dpi(); }
    Scale scale() const { return scale_; }
    int S(int n) const { return scale_(n); }

    const QFont& font(int role) const { return fonts_[role]; }
    int lineHeight(int role) const { return lineHeights_[role]; }
    int textWidth(const QString& text, int role) const;

    // The families used for "Segoe UI" and "Consolas" on this system.
    static QString uiFamily();
    static QString monoFamily();

private:
    Scale scale_;
    std::array<QFont, fontRoleCount> fonts_;
    std::array<int, fontRoleCount> lineHeights_{};
};

// The DPI of the screen a widget is on (or the primary screen), 96 when it reports nothing
// believable.
int screenDpi(const class QWidget* widget = nullptr);

}  // namespace brindle::app
