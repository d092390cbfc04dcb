#include "app/ui/received_notice_view.h"

#include <QPainter>

#include "app/ui/paint.h"

namespace brindle::app {

ReceivedNoticeView::ReceivedNoticeView(AppContext& ctx, QWidget* parent, bool takesFocus, Color backdrop,
                                       std::function<bool()> wanted)
    : QWidget(parent), ctx_(ctx), backdrop_(backdrop), wanted_(std::move(wanted)) {
    setObjectName(QStringLiteral("receivedNotice"));
    prepareHandPainted(this);
    open_ = new StyledButton(ctx_.theme, 0, QStringLiteral("Open folder"), {ButtonStyle::primary, colorAccentSoft, 2},
                             this);
    open_->setObjectName(QStringLiteral("openFolderButton"));
    close_ = new StyledButton(ctx_.theme, 0, QStringLiteral("×"), {ButtonStyle::secondary, colorAccentSoft, 2}, this);
    close_->setObjectName(QStringLiteral("noticeCloseButton"));
    close_->setAccessibleName(QStringLiteral("Close the notice"));
    if (!takesFocus) {
        setFocusPolicy(Qt::NoFocus);
        open_->setFocusPolicy(Qt::NoFocus);
        close_->setFocusPolicy(Qt::NoFocus);
    }
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (notice_ && !notice_->folder.empty() && ctx_.files.openFolder) ctx_.files.openFolder(notice_->folder);
        dismiss();
    });
    connect(close_, &QAbstractButton::clicked, this, [this] { dismiss(); });
    token_ = ctx_.transfers.listen([this](const std::optional<ReceivedNotice>& notice) {
        if (notice && (!wanted_ || wanted_())) showNotice(*notice);
    });
    hide();
}

ReceivedNoticeView::~ReceivedNoticeView() { ctx_.transfers.unlisten(token_); }

void ReceivedNoticeView::showNotice(const ReceivedNotice& notice) {
    // The newest item replaces the one before: its folder is the one the user wants now.
    notice_ = notice;
    open_->setVisible(!notice.folder.empty());
    open_->setAccessibleName(QStringLiteral("Open the folder of ") + qstr(notice.text));
    // A long name ends in "…" on the card; the whole line is a hover away.
    setToolTip(qstr(notice.text));
    if (onChanged) onChanged();
    place(area_, below_);
    update();
}

void ReceivedNoticeView::dismiss() {
    if (!notice_) return;
    notice_.reset();
    hide();
    if (onChanged) onChanged();
}

void ReceivedNoticeView::place(const Rect& area, const Rect& below) {
    area_ = area;
    below_ = below;
    if (!notice_ || isEmpty(area)) {
        hide();
        return;
    }
    const NoticeLayout l = layoutReceivedNotice(area, below, ctx_.theme.scale());
    setGeometry(l.card.left, l.card.top, std::max(1, rectWidth(l.card)), std::max(1, rectHeight(l.card)));
    open_->setGeometry(qrect(l.open));
    close_->setGeometry(qrect(l.close));
    show();
    raise();
}

void ReceivedNoticeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = ctx_.theme;
    const NoticeLayout l = layoutReceivedNotice(area_, below_, t.scale());
    fillRect(p, makeRect(0, 0, width(), height()), backdrop_);
    roundRect(p, makeRect(0, 0, width(), height()), t.S(12), colorAccentSoft, colorAccent);
    if (notice_) {
        Rect text = l.text;
        if (!open_->isVisible()) text.right = l.close.left - t.S(10);
        drawText(p, t, qstr(notice_->text), text, 2, colorText, fmtLineEllipsis);
    }
}

}  // namespace brindle::app
