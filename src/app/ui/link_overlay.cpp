#include "app/ui/link_overlay.h"

#include <QPainter>

#include "app/ui/paint.h"

namespace brindle::app {

LinkOverlay::LinkOverlay(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("linkOverlay"));
    cancel_ = new StyledButton(ctx.theme, idCancelReconnect, QStringLiteral("Cancel"),
                               {ButtonStyle::secondary, colorDeep, 2}, this);
    cancel_->setObjectName(QStringLiteral("cancelReconnectButton"));
    cancel_->setFocusPolicy(Qt::NoFocus);
    hide();
}

void LinkOverlay::showLink(const SessionLink& link) {
    link_ = link;
    cancel_->setVisible(link.trouble == LinkTrouble::reconnecting);
    setVisible(link.trouble != LinkTrouble::none);
    if (isVisible()) {
        raise();
        place();
        update();
    }
}

void LinkOverlay::place() {
    const Rect r = layoutLinkOverlay(width(), height(), ctx_.theme.scale()).cancel;
    cancel_->setGeometry(r.left, r.top, rectWidth(r), rectHeight(r));
}

void LinkOverlay::resizeEvent(QResizeEvent*) { place(); }

void LinkOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor dim = qcolor(colorDeep);
    // A still picture of a host that may wake shows through; a lost one is gone.
    dim.setAlpha(link_.trouble == LinkTrouble::waiting ? 190 : 255);
    p.fillRect(rect(), dim);
    const Rect text = layoutLinkOverlay(width(), height(), ctx_.theme.scale()).text;
    drawText(p, ctx_.theme, QString::fromStdString(troubleText(link_)), text, 5, colorText,
             fmtCentered | textEndEllipsis);
}

}  // namespace brindle::app
