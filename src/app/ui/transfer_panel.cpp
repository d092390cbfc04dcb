#include "app/ui/transfer_panel.h"

#include <QPainter>
#include <algorithm>

#include "app/ui/paint.h"

namespace brindle::app {

TransferPanel::TransferPanel(AppContext& ctx, QWidget* parent, bool takesFocus, Color backdrop)
    : QWidget(parent), ctx_(ctx), takesFocus_(takesFocus), backdrop_(backdrop) {
    setObjectName(QStringLiteral("transferPanel"));
    prepareHandPainted(this);
    if (!takesFocus_) setFocusPolicy(Qt::NoFocus);
    clear_ = new StyledButton(ctx_.theme, 0, QStringLiteral("Clear"), {ButtonStyle::link, colorSidebar, 2, Align::right},
                              this);
    clear_->setObjectName(QStringLiteral("transferClearButton"));
    clear_->setAccessibleName(QStringLiteral("Clear finished transfers"));
    if (!takesFocus_) clear_->setFocusPolicy(Qt::NoFocus);
    connect(clear_, &QAbstractButton::clicked, this, [this] { ctx_.transfers.clearFinished(); });
    token_ = ctx_.transfers.listen([this](const std::optional<ReceivedNotice>&) { refresh(); });
    hide();
    refresh();
}

TransferPanel::~TransferPanel() { ctx_.transfers.unlisten(token_); }

void TransferPanel::refresh() {
    auto rows = ctx_.transfers.rows();
    if (rows == rows_) return;
    rows_ = std::move(rows);
    // One Cancel per row; a finished row's is hidden.
    while (cancels_.size() < rows_.size()) {
        auto* b = new StyledButton(ctx_.theme, 0, QStringLiteral("Cancel"), {ButtonStyle::secondary, colorSidebar, 2},
                                   this);
        b->setObjectName(QStringLiteral("transferCancelButton"));
        if (!takesFocus_) b->setFocusPolicy(Qt::NoFocus);
        const std::size_t index = cancels_.size();
        connect(b, &QAbstractButton::clicked, this, [this, index] {
            if (index >= rows_.size() || !rows_[index].running || !ctx_.files.cancel) return;
            const std::uint64_t id = rows_[index].id;
            // Telling the peer may wait on the link; the row changes with the engine's word.
            ctx_.tasks.run([cancel = ctx_.files.cancel, id] { cancel(id); });
        });
        cancels_.push_back(b);
    }
    for (std::size_t i = 0; i < cancels_.size(); ++i) {
        const bool shown = i < rows_.size() && rows_[i].running && ctx_.files.cancel;
        if (i < rows_.size()) cancels_[i]->setAccessibleName(QStringLiteral("Cancel ") + qstr(rows_[i].title));
        cancels_[i]->setVisible(shown);
    }
    clear_->setVisible(std::any_of(rows_.begin(), rows_.end(), [](const TransferRow& r) { return !r.running; }));
    if (onChanged) onChanged();
    place(area_);
    update();
}

void TransferPanel::place(const Rect& area) {
    area_ = area;
    if (rows_.empty() || isEmpty(area)) {
        hide();
        return;
    }
    const TransferPanelLayout l = layoutTransferPanel(area, rows_.size(), ctx_.theme.scale());
    setGeometry(l.panel.left, l.panel.top, std::max(1, rectWidth(l.panel)), std::max(1, rectHeight(l.panel)));
    placeButtons();
    show();
    raise();
}

Rect TransferPanel::shownRect() const {
    if (!isVisibleTo(parentWidget())) return {};
    return sizedRect(x(), y(), width(), height());
}

void TransferPanel::placeButtons() {
    const TransferPanelLayout l = layoutTransferPanel(area_, rows_.size(), ctx_.theme.scale());
    clear_->setGeometry(qrect(l.clear));
    for (std::size_t i = 0; i < cancels_.size(); ++i) {
        if (i < l.rows.size()) {
            cancels_[i]->setGeometry(qrect(l.rows[i].cancel));
        } else {
            // Rows that do not fit have no button to reach.
            cancels_[i]->hide();
        }
    }
}

void TransferPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = ctx_.theme;
    const TransferPanelLayout l = layoutTransferPanel(area_, rows_.size(), t.scale());
    fillRect(p, makeRect(0, 0, width(), height()), backdrop_);
    roundRect(p, makeRect(0, 0, width(), height()), t.S(12), colorSidebar, colorBorderStrong);
    drawText(p, t, QStringLiteral("TRANSFERS"), l.heading, 3, colorTextSecondary, fmtLineEllipsis);
    for (std::size_t i = 0; i < l.rows.size() && i < rows_.size(); ++i) {
        const TransferRow& row = rows_[i];
        const TransferRowLayout& r = l.rows[i];
        drawText(p, t, qstr(row.title), r.title, 2, colorText, fmtLineEllipsis);
        drawText(p, t, qstr(row.line), r.line, 1, row.failed ? colorDanger : colorTextSecondary, fmtLineEllipsis);
        roundRect(p, r.bar, rectHeight(r.bar), colorField, colorField);
        const int filled = rectWidth(r.bar) * row.permille / 1000;
        if (filled > 0)
            roundRect(p, makeRect(r.bar.left, r.bar.top, r.bar.left + filled, r.bar.bottom), rectHeight(r.bar),
                      row.failed ? colorDanger : colorAccent, row.failed ? colorDanger : colorAccent);
    }
}

}  // namespace brindle::app
