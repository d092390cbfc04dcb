/*
 * Turns the font role table into ready fonts and line heights for one DPI. The constructor goes
 * through setDpi, so a first build and a later change take the same path. The font families are
 * looked up once and then shared by all themes.
 */
#include "app/ui/theme.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace brindle::app {

namespace {

// The order of the names is the order of preference; if none is installed, the system's own font
// of the given kind is used.
QString firstInstalled(std::initializer_list<const char*> names, QFontDatabase::SystemFont fallback) {
    const QStringList families = QFontDatabase::families();
    for (const char* n : names) {
        const QString name = QString::fromLatin1(n);
        if (families.contains(name, Qt::CaseInsensitive)) return name;
    }
    return QFontDatabase::systemFont(fallback).family();
}

}  // namespace

QString Theme::uiFamily() {
    // Looked up on the first call and kept, so fonts installed later are not noticed until the
    // program restarts.
    static const QString family =
        firstInstalled({"Segoe UI", "DejaVu Sans", "Noto Sans", "Liberation Sans"}, QFontDatabase::GeneralFont);
    return family;
}

QString Theme::monoFamily() {
    static const QString family = firstInstalled({"Consolas", "DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono"},
                                                 QFontDatabase::FixedFont);
    return family;
}

Theme::Theme(int dpi) : scale_(dpi) { setDpi(dpi); }

// Sizes are held to at least 1 because Qt rejects a pixel size of zero or less.
void Theme::setDpi(int dpi) {
    scale_ = Scale(dpi);
    for (int role = 0; role < fontRoleCount; ++role) {
        const FontRole& r = fontRoles[role];
        QFont f(r.face == Face::mono ? monoFamily() : uiFamily());
        // Pixel sizes: the scale already holds the DPI, so the toolkit must not apply it again.
        f.setPixelSize(std::max(1, scale_(r.size)));
        f.setWeight(static_cast<QFont::Weight>(r.weight));
        if (r.face == Face::mono) f.setStyleHint(QFont::Monospace);
        if (role == letterSpacedRole) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing(scale_));
        f.setHintingPreference(QFont::PreferNoHinting);
        fonts_[role] = f;
        // Measured last, once size, weight and face are set; a height of zero or less is replaced
        // by a computed one.
        const int h = QFontMetrics(f).height();
        lineHeights_[role] = h > 0 ? h : fallbackLineHeight(role, scale_);
    }
}

// A measured width of 41.2 gives 42.
int Theme::textWidth(const QString& text, int role) const {
    if (text.isEmpty()) return 0;
    // Rounded up: text is drawn at fractional positions, and a width rounded down would make
    // a text that fits look too long and be cut short.
    return static_cast<int>(std::ceil(QFontMetricsF(fonts_[role]).horizontalAdvance(text)));
}

int screenDpi(const QWidget* widget) {
    const QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    if (!screen) return defaultDpi;
    // Rounded to the nearest whole DPI, so 143.9 becomes 144, before usableDpi judges it.
    return usableDpi(static_cast<int>(std::lround(screen->logicalDotsPerInch())));
}

}  // namespace brindle::app
