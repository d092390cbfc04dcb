#include "app/ui/address_book_view.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "app/state/address_book.h"
#include "app/ui/connector.h"
#include "app/ui/main_window.h"
#include "app/state/session_tools.h"
#include "app/ui/paint.h"
#include "app/ui/session_window.h"

namespace brindle::app {

AddressBookView::AddressBookView(AppContext& ctx, UiHub& hub, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hub_(hub) {
    hub_.book = this;
    setObjectName(QStringLiteral("addressBook"));
    setProperty("controlId", static_cast<int>(idAddressBook));
    setMouseTracking(true);
    prepareHandPainted(this);
    renamer_ = new CardRenamer(ctx_, this);
}

AddressBookView::~AddressBookView() {
    // Clears the entry only if it is still this view, so another view registered since then stays.
    if (hub_.book == this) hub_.book = nullptr;
}

void AddressBookView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintAddressBook(p);
}

void AddressBookView::paintAddressBook(QPainter& p) {
    const Theme& t = ctx_.theme;
    const int w = width(), h = height();
    fillRect(p, makeRect(0, 0, w, h), colorWindow);
    bookHits_.clear();
    const std::string activeID = hub_.connector ? hub_.connector->activeRemoteID() : std::string();
    engine::RemoteEngine* engine = ctx_.engine;
    auto online = [engine](std::string_view id) { return engine && engine->DeviceIsOnline(id); };
    const std::vector<config::TrustedDevice> hosts =
        ctx_.store ? sortedHosts(ctx_.store->Snapshot().TrustedDevices, activeID, online)
                   : std::vector<config::TrustedDevice>{};
    if (hosts.empty()) {
        paintEmptyBook(p);
        return;
    }
    bookScroll_ = std::min(bookScroll_, maxBookScroll(static_cast<int>(hosts.size()), w, h, t.scale()));
    std::vector<std::string> ids;
    for (const auto& d : hosts) ids.push_back(d.ID);
    bookHits_ = layoutBookCards(ids, w, bookScroll_, t.scale());

    const std::vector<std::string> titles = cardTitles(hosts);
    CardFacts facts;
    facts.activeID = activeID;
    facts.clientConnecting = ctx_.state.clientConnecting();
    facts.bookTargetID = hub_.connector ? hub_.connector->bookTargetID() : std::string();
    facts.presenceKnown = engine && engine->PresenceKnown();

    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const bookCardHit& hit = bookHits_[i];
        if (!cardVisible(hit.Card, h)) continue;
        const config::TrustedDevice& device = hosts[i];
        const CardState state = cardState(device.ID, facts, online(device.ID));
        const CardLook look = cardLook(state);
        const bool hovered = static_cast<int>(i) == bookHover_;
        const bool removeHovered = hovered && bookHoverRemove_;
        const CardParts parts = layoutCard(hit.Card, hit.Remove, hovered, t.scale());

        const Color fill = hovered ? colorCardHover : colorCard;
        Color outline = hovered ? colorBorderStrong : colorBorder;
        if (state == CardState::connected) outline = colorAccent;
        roundRect(p, hit.Card, parts.cornerRadius, fill, outline);

        const Color avatar = look.avatarLit ? colorAccentSoft : colorBorder;
        roundRect(p, parts.avatar, parts.avatarRadius, avatar, avatar);
        drawText(p, t, qstr(initials(displayName(device))), parts.avatar, 5,
                 look.avatarLit ? colorAccent : colorTextSecondary, fmtCentered);
        drawText(p, t, qstr(titles[i]), parts.title, 5, colorText, fmtLineEllipsis);
        drawText(p, t, qstr(device.ID), parts.deviceID, 9, colorTextSecondary, fmtLineEllipsis);

        if (hovered) {
            if (removeHovered) roundRect(p, hit.Remove, parts.removeRadius, colorBorder, colorBorder);
            drawText(p, t, QStringLiteral("×"), hit.Remove, 5, removeHovered ? colorDanger : colorTextSecondary,
                     fmtCentered);
        }

        drawDot(p, parts.dotX, parts.dotY, parts.dotRadius, look.dotColor);
        drawText(p, t, qstr(cardStateLabel(look.label, device)), parts.stateLabel, 2, look.labelColor, fmtLineEllipsis);

        const int rowHeight = rectHeight(parts.button);
        switch (state) {
            case CardState::connected:
                roundRect(p, parts.button, rowHeight, fill, colorAccent);
                drawText(p, t, QStringLiteral("Open"), parts.button, 2, colorAccent, fmtCentered);
                break;
            case CardState::offline:
                roundRect(p, parts.button, rowHeight, fill, colorBorderStrong);
                drawText(p, t, QStringLiteral("Connect"), parts.button, 2, colorText, fmtCentered);
                break;
            default: {
                const Color c = hovered && !removeHovered ? colorAccentPressed : colorAccent;
                roundRect(p, parts.button, rowHeight, c, c);
                drawText(p, t, QStringLiteral("Connect"), parts.button, 2, colorOnAccent, fmtCentered);
                break;
            }
        }
    }
}

void AddressBookView::paintEmptyBook(QPainter& p) {
    const Theme& t = ctx_.theme;
    const EmptyBookParts parts = layoutEmptyBook(width(), height(), t.scale());
    roundRect(p, parts.box, parts.radius, colorWindow, colorBorder);
    drawText(p, t, QStringLiteral("No trusted PCs yet"), parts.title, 5, colorText, textSingleLine);
    drawText(p, t,
             QStringLiteral("Type the QEL ID of another PC above, then the one-time password shown on that PC. "
                            "After the first pair it appears here — one click to reconnect, no password."),
             parts.hint, 0, colorTextSecondary, textWordBreak);
}

void AddressBookView::setHover(BookHit hit) {
    // Moves within the same part of a card change nothing, so they cause no repaint.
    if (hit.index == bookHover_ && hit.overRemove == bookHoverRemove_) return;
    bookHover_ = hit.index;
    bookHoverRemove_ = hit.overRemove;
    setCursor(bookHover_ >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void AddressBookView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    setHover(bookHitTest(bookHits_, pos.x(), pos.y()));
}

void AddressBookView::leaveEvent(QEvent*) {
    if (bookHover_ == -1) return;
    bookHover_ = -1;
    bookHoverRemove_ = false;
    setCursor(Qt::ArrowCursor);
    update();
}

void AddressBookView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    handleBookClick(pos.x(), pos.y());
}

void AddressBookView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely sideways scroll has no vertical delta.
    if (delta == 0) return;
    bookScroll_ = scrollAfterWheel(bookScroll_, delta, ctx_.theme.scale());
    update();
}

void AddressBookView::handleBookClick(int x, int y) {
    const BookHit hit = bookHitTest(bookHits_, x, y);
    if (hit.index < 0) return;
    // A copy, not a reference: removal opens a modal box, and a paint while it is open rebuilds
    // bookHits_.
    const std::string id = bookHits_[static_cast<std::size_t>(hit.index)].ID;
    if (hit.overRemove) {
        revokeDeviceByID(id);
        return;
    }
    // The card of the running session brings up its window instead of starting another connection.
    if (hub_.connector && id == hub_.connector->activeRemoteID()) {
        if (hub_.session) hub_.session->openSessionWindow();
        return;
    }
    if (hub_.connector) hub_.connector->connectDeviceByID(id);
}

void AddressBookView::contextMenuEvent(QContextMenuEvent* event) {
    const BookHit hit = bookHitTest(bookHits_, event->pos().x(), event->pos().y());
    if (hit.index < 0) return;
    const std::string id = bookHits_[static_cast<std::size_t>(hit.index)].ID;
    QMenu menu(this);
    styleMenu(menu, ctx_.theme);
    QAction* rename = menu.addAction(QStringLiteral("Rename"));
    QAction* remove = menu.addAction(QStringLiteral("Remove"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == rename) renameDeviceByID(id);
    if (chosen == remove) revokeDeviceByID(id);
}

void AddressBookView::renameDeviceByID(const std::string& id) {
    for (const bookCardHit& hit : bookHits_) {
        if (hit.ID != id) continue;
        renamer_->begin(id, layoutCard(hit.Card, hit.Remove, false, ctx_.theme.scale()).title);
        return;
    }
}

void AddressBookView::revokeDeviceByID(const std::string& id) {
    if (!ctx_.store) return;
    // Looked up before the removal, while the device is still in the store.
    const std::string name = trustedNameIn(ctx_.store->Snapshot().TrustedDevices, id);
    const QString question = QStringLiteral("Remove ") + qstr(name) +
                             QStringLiteral(" from the address book?\n\nYou will need its one-time password to pair again.");
    QWidget* owner = hub_.main ? static_cast<QWidget*>(hub_.main) : this;
    // Any answer but yes leaves the device in place.
    if (ctx_.messageBox(owner, question, QStringLiteral("Remove PC"), BoxIcon::warning, BoxButtons::yesNo) !=
        BoxAnswer::yes)
        return;
    // Revokes the device in its host role only. On failure the error is shown, and the reconnect
    // target and hover stay as they were.
    if (auto removed = ctx_.store->RevokeTrusted(id, config::DeviceRole::host); !removed) {
        ctx_.messageBox(owner, qstr(removed.error().message()), QStringLiteral("Remove failed"), BoxIcon::error,
                        BoxButtons::ok);
        return;
    }
    // Done only after a successful removal, so that an armed reconnect does not go on trying a PC
    // that was just removed.
    if (hub_.connector && id == hub_.connector->reconnectTarget()) hub_.connector->disarmAutoReconnect();
    // The index belonged to the old list; kept, it would highlight whichever card moves into that
    // place.
    bookHover_ = -1;
    bookHoverRemove_ = false;
    if (hub_.main) hub_.main->addressChanged();
    update();
}

}  // namespace brindle::app
