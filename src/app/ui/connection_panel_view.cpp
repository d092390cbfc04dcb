#include "app/ui/connection_panel_view.h"

#include <QPainter>

#include "app/ui/paint.h"

namespace brindle::app {

ConnectionPanelView::ConnectionPanelView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), rows_(connectionPanelRows(std::nullopt)) {
    setObjectName(QStringLiteral("connectionPanel"));
    prepareHandPainted(this);
    // The keyboard stays with the remote view.
    setFocusPolicy(Qt::NoFocus);
    source_ = [this]() -> std::optional<engine::SessionStats> {
        return ctx_.engine ? ctx_.engine->SessionStats() : std::nullopt;
    };
    connect(&ctx_.bridge, &EngineBridge::sessionStats, this, [this] {
        if (open_) refresh();
    });
    hide();
}

void ConnectionPanelView::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    if (open) {
        refresh();
        show();
        raise();
    } else {
        hide();
    }
}

void ConnectionPanelView::refresh() {
    auto rows = connectionPanelRows(source_ ? source_() : std::nullopt);
    if (rows == rows_) return;
    rows_ = std::move(rows);
    update();
}

void ConnectionPanelView::place(const Rect& view) {
    const Rect r = layoutConnectionPanel(view, rows_.size(), ctx_.theme.scale()).panel;
    setGeometry(r.left, r.top, rectWidth(r), rectHeight(r));
}

void ConnectionPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = ctx_.theme;
    const auto l = layoutConnectionPanel(makeRect(0, 0, width(), height()), rows_.size(), t.scale());
    roundRect(p, makeRect(0, 0, width(), height()), t.scale()(12), colorSidebar, colorBorderStrong);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        drawText(p, t, qstr(rows_[i].label), l.labels[i], 1, colorTextSecondary, fmtLineEllipsis);
        // The protocol's list of features may wrap; every other value is one line.
        const bool last = i + 1 == rows_.size();
        const unsigned format = last ? textWordBreak : fmtLineEllipsis;
        Rect box = l.values[i];
        if (last) box.top += (rectHeight(l.labels[i]) - t.lineHeight(1)) / 2;  // level with its label
        drawText(p, t, qstr(rows_[i].value), box, 1, colorText, format);
    }
}

}  // namespace brindle::app
