#include "app/ui/controls.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/ui/paint.h"

namespace brindle::app {

void styleMenu(QMenu& menu, const Theme& theme) {
    const auto name = [](Color c) { return qcolor(c).name(); };
    menu.setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; }"
                                      "QMenu::item { padding: 6px 24px; }"
                                      "QMenu::item:selected { background: %4; color: %5; }")
                           .arg(name(colorCard), name(colorText), name(colorBorderStrong), name(colorAccentSoft),
                                name(colorAccent)));
    menu.setFont(theme.font(2));
}

// Qt no longer clears the widget before painting, so its paintEvent must cover every pixel or old
// contents show through.
void prepareHandPainted(QWidget* widget) {
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    widget->setAutoFillBackground(false);
}

StyledButton::StyledButton(const Theme& theme, int id, const QString& text, ButtonInfo info, QWidget* parent)
    : QAbstractButton(parent), theme_(theme), id_(id), info_(info) {
    // Left alignment is kept for links only: a primary button asked for left gets centre, while
    // right is left alone.
    if (info_.style != ButtonStyle::link && info_.align == Align::left) info_.align = Align::center;
    setText(text);
    setProperty("controlId", id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    prepareHandPainted(this);
}

void StyledButton::setToggleOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    update();
}

bool StyledButton::showsFocusRing() const {
    return hasFocus() && window() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void StyledButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void StyledButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void StyledButton::keyPressEvent(QKeyEvent* event) {
    // A focused button acts on Enter as on Space.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void StyledButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Rect r = makeRect(0, 0, width(), height());
    fillRect(p, r, info_.background);
    const bool pressed = isDown();
    const bool disabled = !isEnabled();
    const int radius = theme_.S(10);
    unsigned format = fmtLineEllipsis | static_cast<unsigned>(info_.align);
    Color textColor = colorText;
    switch (info_.style) {
        case ButtonStyle::primary: {
            const Color fill = disabled ? colorBorder : pressed ? colorAccentPressed : colorAccent;
            roundRect(p, r, radius, fill, fill);
            textColor = disabled ? colorTextMuted : colorOnAccent;
            break;
        }
        case ButtonStyle::secondary:
            roundRect(p, r, radius, pressed ? colorCardHover : info_.background, colorBorderStrong);
            textColor = disabled ? colorTextMuted : colorText;
            break;
        case ButtonStyle::danger: {
            const Color fill = pressed ? darken(colorDanger, 30) : colorDanger;
            roundRect(p, r, radius, fill, fill);
            textColor = colorWhite;
            break;
        }
        case ButtonStyle::link:
            textColor = disabled ? colorTextMuted : pressed ? colorAccentPressed : colorAccent;
            break;
        case ButtonStyle::toggle: {
            const int h = theme_.S(20);
            const int top = (height() - h) / 2;
            const Rect track = sizedRect(0, top, theme_.S(36), h);
            const Color trackColor = on_ ? colorAccent : colorBorderStrong;
            roundRect(p, track, h, trackColor, trackColor);
            const int thumb = h / 2 - theme_.S(3);
            const int cx = on_ ? track.right - h / 2 : track.left + h / 2;
            drawDot(p, cx, top + h / 2, thumb, on_ ? colorOnAccent : colorText);
            drawText(p, theme_, text(), makeRect(track.right + theme_.S(12), 0, width(), height()), info_.fontRole,
                     colorText, fmtLineEllipsis);
            if (showsFocusRing()) focusRing(p, r, radius, colorAccent, theme_.S(2));
            return;
        }
    }
    drawText(p, theme_, text(), r, info_.fontRole, textColor, format);
    if (showsFocusRing()) {
        // On the accent's own fill the ring goes inside, in the colour drawn on the accent.
        if (info_.style == ButtonStyle::primary && !disabled)
            focusRing(p, makeRect(theme_.S(3), theme_.S(3), width() - theme_.S(3), height() - theme_.S(3)),
                      radius - theme_.S(3), colorOnAccent, theme_.S(2));
        else
            focusRing(p, r, radius, colorAccent, theme_.S(2));
    }
}

FieldEdit::FieldEdit(const Theme& theme, int id, int fontRole, const QString& placeholder, int placeholderRole,
                     int maxLength, QWidget* parent)
    : QLineEdit(parent), theme_(theme), id_(id), role_(fontRole), placeholder_(placeholder),
      placeholderRole_(placeholderRole) {
    setProperty("controlId", id);
    // The surrounding box is painted by the window, so the edit itself is only one text line high.
    setFrame(false);
    setMaxLength(maxLength);
    setTextMargins(0, 0, 0, 0);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, qcolor(colorField));
    pal.setColor(QPalette::Text, qcolor(colorText));
    pal.setColor(QPalette::Highlight, qcolor(colorAccentSoft));
    pal.setColor(QPalette::HighlightedText, qcolor(colorText));
    setPalette(pal);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    refreshFont();
    // textChanged also fires for setText and clear, so onChange runs for changes made by code too.
    // The hook is looked up at each change and may be set later.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (hooks_.onChange) hooks_.onChange();
    });
}

void FieldEdit::refreshFont() {
    setFont(theme_.font(role_));
    // Font and height both depend on the theme's scale and must be renewed together.
    setFixedHeight(theme_.lineHeight(role_));
}

void FieldEdit::setMaskAfterHash(bool on) {
    maskAfterHash_ = on;
    update();
}

QString FieldEdit::shownText() const {
    const QString t = text();
    const qsizetype hash = t.indexOf(QLatin1Char('#'));
    if (!maskAfterHash_ || hasFocus() || hash < 0) return t;
    return t.left(hash + 1) + QString(t.size() - hash - 1, QChar(0x2022));
}

void FieldEdit::paintEvent(QPaintEvent* event) {
    if (shownText() != text()) {
        // Painted by hand: the edit would draw the token itself.
        QPainter p(this);
        fillRect(p, makeRect(0, 0, width(), height()), colorField);
        drawText(p, theme_, shownText(), makeRect(theme_.S(2), 0, width(), height()), role_, colorText,
                 fmtLineEllipsis);
        return;
    }
    QLineEdit::paintEvent(event);
    if (placeholder_.isEmpty() || !text().isEmpty()) return;
    QPainter p(this);
    const Rect r = makeRect(theme_.S(2), 0, width(), height());
    drawText(p, theme_, placeholder_, r, placeholderRole_, colorTextMuted, fmtLineEllipsis);
}

void FieldEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The edit never sees Enter: no character, no beep, only the action.
        if (hooks_.onEnter) hooks_.onEnter();
        // Accepting stops Enter from travelling on to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FieldEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (hooks_.onFocus) hooks_.onFocus(true);
}

void FieldEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (hooks_.onFocus) hooks_.onFocus(false);
}

}  // namespace brindle::app
