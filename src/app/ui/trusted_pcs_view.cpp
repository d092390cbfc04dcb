#include "app/ui/trusted_pcs_view.h"

#include <QPainter>
#include <QScrollBar>

#include "app/state/settings_layout.h"
#include "app/ui/paint.h"

namespace brindle::app {

// The rows themselves, painted by hand; the scroll area shows three at a time.
class TrustedPcsView::Rows : public QWidget {
public:
    Rows(const TrustedPcsView& view, const Theme& theme) : view_(view), theme_(theme) { prepareHandPainted(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const Theme& t = theme_;
        fillRect(p, makeRect(0, 0, width(), height()), colorWindow);
        if (view_.rows().empty()) {
            drawText(p, t, QString::fromUtf8(noTrustedPcsText), makeRect(0, 0, width(), t.S(trustedRowHeight)), 1,
                     colorTextSecondary, fmtLineEllipsis);
            return;
        }
        const int rowH = t.S(trustedRowHeight);
        for (std::size_t i = 0; i < view_.rows().size(); ++i) {
            const TrustedPcRow& row = view_.rows()[i];
            const int top = static_cast<int>(i) * rowH;
            const Rect card = makeRect(0, top + t.S(2), width(), top + rowH - t.S(2));
            roundRect(p, card, t.S(8), colorCard, colorBorder);
            const int textRight = width() - t.S(100) - t.S(trustedToggleWidth);
            const int nameRight = card.left + t.S(12) + std::min(t.textWidth(qstr(row.name), 0), (textRight - t.S(12)) / 2);
            drawText(p, t, qstr(row.name), makeRect(card.left + t.S(12), card.top, nameRight, card.bottom), 0, colorText,
                     fmtLineEllipsis);
            drawText(p, t, qstr(row.shortID), makeRect(nameRight + t.S(12), card.top, textRight, card.bottom), 9,
                     colorTextSecondary, fmtLineEllipsis);
        }
    }

private:
    const TrustedPcsView& view_;
    const Theme& theme_;
};

TrustedPcsView::TrustedPcsView(AppContext& ctx, QWidget* parent) : QScrollArea(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("trustedPcs"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner_ = new Rows(*this, ctx_.theme);
    setWidget(inner_);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    refresh();
}

StyledButton* TrustedPcsView::removeButton(std::size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

StyledButton* TrustedPcsView::controlToggle(std::size_t index) const {
    return index < toggles_.size() ? toggles_[index] : nullptr;
}

void TrustedPcsView::refresh() {
    rows_ = ctx_.store ? trustedControllers(ctx_.store->Snapshot().TrustedDevices) : std::vector<TrustedPcRow>{};
    // Later, not now: refresh may run inside a button's own click.
    for (auto* list : {&buttons_, &toggles_}) {
        for (StyledButton* b : *list) {
            b->hide();
            b->deleteLater();
        }
        list->clear();
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto* remove = new StyledButton(ctx_.theme, 0, QStringLiteral("Remove"),
                                        {ButtonStyle::link, colorCard, 2, Align::right}, inner_);
        remove->setObjectName(QStringLiteral("removeTrustedPc"));
        const TrustedPcRow row = rows_[i];
        connect(remove, &QAbstractButton::clicked, this, [this, row] { removeController(row); });
        remove->show();
        buttons_.push_back(remove);
        auto* control = new StyledButton(ctx_.theme, 0, QString::fromUtf8(mayControlText),
                                         {ButtonStyle::toggle, colorCard, 1}, inner_);
        control->setObjectName(QStringLiteral("mayControlToggle"));
        control->setToggleOn(row.mayControl);
        connect(control, &QAbstractButton::clicked, this, [this, row] { setMayControl(row, !row.mayControl); });
        control->show();
        toggles_.push_back(control);
    }
    placeRows();
}

void TrustedPcsView::placeRows() {
    const Theme& t = ctx_.theme;
    const int rowH = t.S(trustedRowHeight);
    const int w = std::max(1, viewport()->width());
    inner_->resize(w, std::max<int>(rowH, rowH * static_cast<int>(rows_.size())));
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const int top = static_cast<int>(i) * rowH + t.S(8);
        buttons_[i]->setGeometry(w - t.S(92), top, t.S(80), rowH - t.S(16));
        toggles_[i]->setGeometry(w - t.S(92) - t.S(trustedToggleWidth), top, t.S(trustedToggleWidth), rowH - t.S(16));
    }
    inner_->update();
}

void TrustedPcsView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeRows();
}

void TrustedPcsView::change(const QString& failedCaption, std::function<Status(engine::RemoteEngine&)> withEngine,
                            std::function<Status(config::ConfigStore&)> withStore) {
    QWidget* owner = window();
    auto result = std::make_shared<Status>(ok());
    const auto done = [this, owner, result, failedCaption] {
        if (!*result)
            ctx_.messageBox(owner, qstr(result->error().message()), failedCaption, BoxIcon::error, BoxButtons::ok);
        refresh();
    };
    if (!ctx_.engine) {
        if (ctx_.store) *result = withStore(*ctx_.store);
        done();
        return;
    }
    // Telling a running session may take a moment.
    ctx_.tasks.run([result, engine = ctx_.engine, withEngine] { *result = withEngine(*engine); }, this, done);
}

void TrustedPcsView::setMayControl(const TrustedPcRow& row, bool allowed) {
    change(
        QStringLiteral("Change failed"),
        [id = row.id, allowed](engine::RemoteEngine& e) { return e.SetControllerMayControl(id, allowed); },
        [id = row.id, allowed](config::ConfigStore& s) { return s.SetMayControl(id, allowed); });
}

void TrustedPcsView::removeController(const TrustedPcRow& row) {
    QWidget* owner = window();
    const QString question = QStringLiteral("Remove ") + qstr(row.name) +
                             QStringLiteral(" from the trusted PCs?\n\nIt will need this PC's one-time password to "
                                            "connect again, and a session it has running now ends.");
    if (ctx_.messageBox(owner, question, QStringLiteral("Remove PC"), BoxIcon::warning, BoxButtons::yesNo) !=
        BoxAnswer::yes)
        return;
    change(
        QStringLiteral("Remove failed"), [id = row.id](engine::RemoteEngine& e) { return e.RevokeController(id); },
        [id = row.id](config::ConfigStore& s) { return s.RevokeTrusted(id, config::DeviceRole::controller); });
}

}  // namespace brindle::app
