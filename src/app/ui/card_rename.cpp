#include "app/ui/card_rename.h"

#include <QKeyEvent>
#include <algorithm>
#include <utility>

#include "app/state/address_book.h"
#include "app/ui/paint.h"

namespace brindle::app {

namespace {
constexpr int idRenameEdit = 180;
}

CardRenamer::CardRenamer(AppContext& ctx, QWidget* book) : QObject(book), ctx_(ctx), book_(book) {
    edit_ = new FieldEdit(ctx_.theme, idRenameEdit, 5, QString(), 5, 64, book_);
    edit_->setObjectName(QStringLiteral("renameEdit"));
    edit_->hide();
    edit_->installEventFilter(this);
    edit_->setHooks({[this] { finish(true); },
                     [this](bool focused) {
                         if (!focused) finish(true);
                     },
                     {}});
}

void CardRenamer::begin(const std::string& id, const Rect& title) {
    if (!ctx_.store) return;
    auto device = ctx_.store->FindTrusted(id, config::DeviceRole::host);
    if (!device) return;
    id_ = id;
    const int h = ctx_.theme.lineHeight(5);
    edit_->setGeometry(title.left, (title.top + title.bottom - h) / 2, std::max(1, rectWidth(title)), h);
    edit_->setText(qstr(displayName(*device)));
    edit_->selectAll();
    edit_->show();
    edit_->raise();
    edit_->setFocus();
}

bool CardRenamer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        finish(false);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void CardRenamer::finish(bool keep) {
    if (id_.empty()) return;
    const std::string id = std::exchange(id_, std::string());
    const std::string typed = edit_->text().toStdString();
    edit_->hide();  // may move the focus, which must not finish twice
    if (keep && ctx_.store) {
        if (auto device = ctx_.store->FindTrusted(id, config::DeviceRole::host)) {
            if (auto saved = ctx_.store->RenameTrusted(id, config::DeviceRole::host, renamedDisplayName(*device, typed));
                !saved)
                ctx_.messageBox(book_, qstr(saved.error().message()), QStringLiteral("Settings error"), BoxIcon::error,
                                BoxButtons::ok);
        }
    }
    book_->update();
}

}  // namespace brindle::app
