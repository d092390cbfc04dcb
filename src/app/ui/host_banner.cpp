#include "app/ui/host_banner.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "app/ui/file_send.h"
#include "app/ui/paint.h"
#include "app/ui/tray_icon.h"

namespace brindle::app {

HostBanner::HostBanner(AppContext& ctx, UiHub& hub, QWidget* parent) : QWidget(parent), ctx_(ctx), hub_(hub) {
    setObjectName(QStringLiteral("hostBanner"));
    prepareHandPainted(this);
    const Theme& t = ctx_.theme;
    disconnect_ = new StyledButton(t, 0, QStringLiteral("Disconnect"), {ButtonStyle::danger, colorAccentSoft, 2}, this);
    disconnect_->setObjectName(QStringLiteral("hostDisconnectButton"));
    accept_ = new StyledButton(t, 0, QStringLiteral("Accept"), {ButtonStyle::primary, colorAccentSoft, 2}, this);
    accept_->setObjectName(QStringLiteral("admissionAcceptButton"));
    deny_ = new StyledButton(t, 0, QStringLiteral("Deny"), {ButtonStyle::secondary, colorAccentSoft, 2}, this);
    deny_->setObjectName(QStringLiteral("admissionDenyButton"));
    sendFiles_ = new StyledButton(t, 0, QStringLiteral("Send files"), {ButtonStyle::secondary, colorAccentSoft, 2}, this);
    sendFiles_->setObjectName(QStringLiteral("hostSendFilesButton"));
    connect(sendFiles_, &QAbstractButton::clicked, this, [this] {
        pickAndSend(ctx_, window(), SendTo::controller, sendFiles_->text());
    });
    connect(disconnect_, &QAbstractButton::clicked, this, [this] { endSession(); });
    connect(accept_, &QAbstractButton::clicked, this, [this] { answer(true); });
    connect(deny_, &QAbstractButton::clicked, this, [this] { answer(false); });
    // Sessions that began before the window existed bring no notice.
    noticedSessions_ = ctx_.state.ui().state.control.sessionsStarted;
    hide();
}

bool HostBanner::refresh() {
    const UIState ui = ctx_.state.ui().state;
    const Banner next = hostBanner(ui.control, ui.host);
    if (ui.control.sessionsStarted > noticedSessions_) {
        noticedSessions_ = ui.control.sessionsStarted;
        if (hub_.tray && !ui.host.sessionPeer.empty())
            hub_.tray->showNotice(qstr(controllingText(ui.host.sessionPeer)));
    }
    if (next.kind == BannerKind::asking && next.request != noticedRequest_) {
        noticedRequest_ = next.request;
        // The answer is due within seconds: the window comes forward, and the tray says why.
        if (hub_.tray) hub_.tray->showNotice(qstr(next.text));
        TrayIcon::showMainWindow(parentWidget());
    }
    const bool wasShown = banner_.kind != BannerKind::none;
    banner_ = next;
    const bool shown = banner_.kind != BannerKind::none;
    disconnect_->setVisible(banner_.kind == BannerKind::controlling);
    const bool canSendFiles =
        banner_.kind == BannerKind::controlling && !ui.host.sessionPeer.empty() && canSend(ctx_, SendTo::controller);
    if (canSendFiles) {
        sendFiles_->setAccessibleName(QStringLiteral("Send files to ") + qstr(ui.host.sessionPeer));
        sendFiles_->setToolTip(sendFiles_->accessibleName());
    }
    sendFiles_->setVisible(canSendFiles);
    placeButtons();
    accept_->setVisible(banner_.kind == BannerKind::asking);
    deny_->setVisible(banner_.kind == BannerKind::asking);
    setVisible(shown);
    update();
    return wasShown != shown;
}

void HostBanner::placeButtons() {
    const Theme& t = ctx_.theme;
    const int w = t.S(104), h = t.S(34), gap = t.S(10);
    const int top = (height() - h) / 2;
    int right = width() - t.S(12);
    disconnect_->setGeometry(right - w, top, w, h);
    deny_->setGeometry(right - w, top, w, h);
    accept_->setGeometry(right - 2 * w - gap, top, w, h);
    // As wide as the name needs, up to a third of the banner: a long name ends in "…" there,
    // and the banner's own line keeps its room.
    const QString full = sendFiles_->accessibleName();
    const int pad = t.S(28), most = std::max(w, width() / 3);
    const QString shown = QFontMetrics(t.font(2)).elidedText(full, Qt::ElideRight, most - pad);
    sendFiles_->setText(shown);
    const int sendWidth = std::min(t.textWidth(shown, 2) + pad, most);
    sendFiles_->setGeometry(right - w - gap - sendWidth, top, sendWidth, h);
}

void HostBanner::resizeEvent(QResizeEvent*) { placeButtons(); }

void HostBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = ctx_.theme;
    fillRect(p, makeRect(0, 0, width(), height()), colorWindow);
    roundRect(p, makeRect(0, 0, width(), height()), t.S(12), colorAccentSoft, colorAccent);
    const int cy = height() / 2;
    drawDot(p, t.S(20), cy, t.S(5), colorAccent);
    int buttonsLeft = banner_.kind == BannerKind::asking ? accept_->geometry().left() : disconnect_->geometry().left();
    if (sendFiles_->isVisibleTo(this)) buttonsLeft = sendFiles_->geometry().left();
    drawText(p, t, qstr(banner_.text), makeRect(t.S(36), 0, buttonsLeft - t.S(12), height()), 4, colorText,
             fmtLine | textEndEllipsis);
}

void HostBanner::endSession() {
    if (!ctx_.engine) return;
    // Telling the controller may take a moment; the banner goes with the session's end event.
    disconnect_->setEnabled(false);
    ctx_.tasks.run([engine = ctx_.engine] { engine->DisconnectHostSession(); }, this,
                   [this] { disconnect_->setEnabled(true); });
}

void HostBanner::answer(bool accept) {
    if (!ctx_.engine || banner_.kind != BannerKind::asking) return;
    (void)ctx_.engine->AnswerAdmission(banner_.request, accept);
}

}  // namespace brindle::app
