#include <QMessageBox>

#include "app/ui/app_context.h"

namespace brindle::app {

namespace {

QString css(Color c) { return qcolor(c).name(); }

// The dark theme for a box the system would draw light: the window's colours, a secondary
// button for each answer, the accent for the default one and for keyboard focus.
QString boxStyle() {
    return QStringLiteral(
               "QMessageBox { background-color: %1; }"
               "QMessageBox QLabel { color: %2; }"
               "QMessageBox QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
               " border-radius: 5px; padding: 5px 18px; min-width: 64px; }"
               "QMessageBox QPushButton:pressed { background-color: %4; }"
               "QMessageBox QPushButton:default { background-color: %5; color: %6; border-color: %5; }"
               "QMessageBox QPushButton:focus { border: 2px solid %5; }"
               "QMessageBox QPushButton:default:focus { border: 2px solid %2; }")
        .arg(css(colorWindow), css(colorText), css(colorBorderStrong), css(colorCardHover), css(colorAccent),
             css(colorOnAccent));
}

}  // namespace

BoxAnswer showMessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                         BoxButtons buttons) {
    QMessageBox box(icon == BoxIcon::error ? QMessageBox::Critical : QMessageBox::Warning, caption, text,
                    buttons == BoxButtons::yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
    // Error texts carry addresses and paths; never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setStyleSheet(boxStyle());
    const int answer = box.exec();
    if (buttons == BoxButtons::ok) return BoxAnswer::ok;
    return answer == QMessageBox::Yes ? BoxAnswer::yes : BoxAnswer::no;
}

}  // namespace brindle::app
