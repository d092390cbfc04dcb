#include <QMessageBox>

#include "app/ui/app_context.h"

namespace brindle::app {

BoxAnswer showMessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                         BoxButtons buttons) {
    QMessageBox box(icon == BoxIcon::error ? QMessageBox::Critical : QMessageBox::Warning, caption, text,
                    buttons == BoxButtons::yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
    // Error texts carry addresses and paths; never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("messageBox"));
    const int answer = box.exec();
    if (buttons == BoxButtons::ok) return BoxAnswer::ok;
    return answer == QMessageBox::Yes ? BoxAnswer::yes : BoxAnswer::no;
}

}  // namespace brindle::app
