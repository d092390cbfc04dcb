#include "app/ui/main_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QHelpEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolTip>
#include <QWindow>

#include "app/state/address_bar.h"
#include "app/state/address_book.h"
#include "app/state/tray_tip.h"
#include "app/ui/address_book_view.h"
#include "app/ui/brand_icon.h"
#include "app/ui/connector.h"
#include "app/ui/host_banner.h"
#include "app/ui/listen_control.h"
#include "app/ui/main_files.h"
#include "app/ui/paint.h"
#include "app/ui/session_window.h"
#include "app/ui/settings_window.h"
#include "app/ui/tray_icon.h"

namespace brindle::app {

namespace {
constexpr const char* addressPlaceholder = "Enter a QEL ID, e.g. QEL-XXXXX-XXXXX-XXXXXX";
constexpr const char* passwordPlaceholder = "123-456";
constexpr const char* pairingHintText = "Only for pairing a new PC. Trusted PCs reconnect without it.";
constexpr const char* passwordRowHint = "One-time password shown on that PC.\nNeeded only the first time you connect.";
constexpr const char* footerText = "Version 0.6.2  ·  corvanel.example";
}  // namespace

MainWindow::MainWindow(AppContext& ctx, UiHub& hub) : ctx_(ctx), hub_(hub) {
    hub_.main = this;
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString::fromUtf8(productTitle));
    setWindowIcon(brandIcon());
    prepareHandPainted(this);
    createControls();
    auto* book = new AddressBookView(ctx_, hub_, this);
    book_ = book;
    banner_ = new HostBanner(ctx_, hub_, this);
    files_ = std::make_unique<MainFiles>(ctx_, hub_, this, [this] { layoutControls(width(), height()); });
    reconnectTimer_.setInterval(2000);
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
        if (hub_.connector) hub_.connector->maybeAutoReconnect();
    });
    reconnectTimer_.start();
    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(1600);
    connect(&copiedTimer_, &QTimer::timeout, this, [this] {
        copied_ = false;
        copy_->setText(QStringLiteral("Copy"));
    });
    applyMinimumSize();
}

MainWindow::~MainWindow() {
    // The hub is cleared only where it still points at this window or its book, so a pointer
    // someone else has set survives.
    if (hub_.main == this) hub_.main = nullptr;
    if (hub_.book == book_) hub_.book = nullptr;
}

void MainWindow::createControls() {
    const Theme& t = ctx_.theme;
    address_ = new FieldEdit(t, idAddressEdit, 8, QString::fromUtf8(addressPlaceholder), 8, 64, this);
    address_->setObjectName(QStringLiteral("addressEdit"));
    password_ = new FieldEdit(t, idPasswordEdit, 10, QString::fromUtf8(passwordPlaceholder), 10, 12, this);
    password_->setObjectName(QStringLiteral("passwordEdit"));
    password_->hide();
    connect_ = new StyledButton(t, idConnect, QStringLiteral("Connect"), {ButtonStyle::primary, colorWindow, 4}, this);
    connect_->setObjectName(QStringLiteral("connectButton"));
    copy_ = new StyledButton(t, idCopy, QStringLiteral("Copy"), {ButtonStyle::link, colorSidebar, 2, Align::right}, this);
    copy_->setObjectName(QStringLiteral("copyLink"));
    newPassword_ = new StyledButton(t, idNewPassword, QStringLiteral("New password"),
                                    {ButtonStyle::link, colorSidebar, 2, Align::right}, this);
    newPassword_->setObjectName(QStringLiteral("newPasswordLink"));
    settings_ = new StyledButton(t, idSettings, QStringLiteral("Settings"), {ButtonStyle::secondary, colorSidebar, 2}, this);
    settings_->setObjectName(QStringLiteral("settingsButton"));
    progress_ = new ConnectProgress(
        ctx_, this, connect_, [this] { update(); },
        [this] {
            // The user took over: automatic attempts would only start it again.
            if (hub_.connector) hub_.connector->disarmAutoReconnect();
        });

    for (FieldEdit* edit : {address_, password_}) {
        edit->setHooks({[this] { connectFromAddressBar(); },
                        [this, edit](bool focused) { setFocusedField(edit->id(), focused); },
                        [this, edit] {
                            if (edit == address_) addressChanged();
                            if (!ctx_.state.ui().state.clientNotice.empty())
                                ctx_.state.updateUI([](UIState& s) { s.clientNotice.clear(); });
                            update();
                        }});
    }
    connect(connect_, &QAbstractButton::clicked, this, [this] { connectFromAddressBar(); });
    connect(copy_, &QAbstractButton::clicked, this, [this] { copyDeviceID(); });
    connect(newPassword_, &QAbstractButton::clicked, this, [this] { newPassword(); });
    connect(settings_, &QAbstractButton::clicked, this, [this] {
        if (hub_.settings) hub_.settings->showSettingsWindow();
    });
    setTabOrder(address_, password_);
    setTabOrder(password_, connect_);
    setTabOrder(connect_, progress_->cancelButton());
}

void MainWindow::connectMessages() {
    EngineBridge& b = ctx_.bridge;
    connect(&b, &EngineBridge::stateChanged, this, [this] { updateControls(); });
    auto trustedChanged = [this] {
        addressChanged();
        if (hub_.book) hub_.book->update();
    };
    connect(&b, &EngineBridge::trustedChanged, this, trustedChanged);
    // The book marks the host too: its record changed.
    connect(&b, &EngineBridge::controlChanged, this, trustedChanged);
    connect(&b, &EngineBridge::clientSessionChanged, this, [this](const engine::ClientSessionChanged& e) {
        if (e.open) {
            if (hub_.connector) hub_.connector->disarmAutoReconnect();
            password_->clear();
            if (hub_.session) hub_.session->openSessionWindow();
        } else if (hub_.session) {
            hub_.session->sessionClosed();
        }
    });
    connect(&b, &EngineBridge::presenceChanged, this, [this] {
        if (hub_.book) hub_.book->update();
        if (hub_.connector) hub_.connector->maybeAutoReconnect();
    });
}

StyledButton* MainWindow::button(int id) const {
    for (StyledButton* b : {connect_, copy_, newPassword_, settings_, progress_->cancelButton()})
        if (b->id() == id) return b;
    return nullptr;
}

std::string MainWindow::addressText() const { return address_->text().toStdString(); }

// A field losing focus clears the mark only if it still holds it. If the password edit gains focus
// before the address edit reports its loss, the mark stays at 134.
void MainWindow::setFocusedField(int id, bool focused) {
    if (focused)
        focusedField_ = id;
    else if (focusedField_ == id)
        focusedField_ = 0;
    update();
}

void MainWindow::applyMinimumSize() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Without any screen the work area is empty, and the minimum is computed from zero width and
    // height.
    const QRect work = screen ? screen->availableGeometry() : QRect();
    const MinimumSize min = mainWindowMinimum(ctx_.theme.scale(), work.width(), work.height());
    setMinimumSize(min.width, min.height);
}

void MainWindow::layoutControls(int w, int h) {
    if (w <= 0 || h <= 0) return;
    const Theme& t = ctx_.theme;
    const HeaderTexts header{t.textWidth(QStringLiteral("ONE-TIME PASSWORD"), 3),
                             t.textWidth(newPassword_->text(), newPassword_->info().fontRole)};
    layout_ = layoutMainWindow(w, h, t.scale(), addressNeedsPassword(ctx_.store, addressText(), pairAgainID()), header);
    const auto place = [](QWidget* widget, const Rect& r) {
        widget->setGeometry(r.left, r.top, std::max(1, rectWidth(r)), std::max(1, rectHeight(r)));
    };
    place(copy_, layout_.copyLink);
    place(newPassword_, layout_.newPasswordLink);
    place(settings_, layout_.settingsButton);
    place(connect_, layout_.connectButton);
    progress_->place(layout_.cancelButton);
    place(address_, placeEdit(layout_.addressBox, t.lineHeight(8), t.S(addressEditInset)));
    if (layout_.passwordShown) {
        place(password_, placeEdit(layout_.passwordFieldBox, t.lineHeight(10), t.S(passwordEditInset)));
        password_->show();
    } else {
        password_->hide();
    }
    if (banner_->banner().kind != BannerKind::none) place(banner_, placeHostBanner(layout_, t.scale()));
    place(book_, layout_.addressBook);
    // Transfers and received items over the foot of the book, above the banner.
    const Rect& b = layout_.addressBook;
    if (files_) files_->place(makeRect(b.left, b.top, b.right + t.S(16), b.bottom + t.S(16)));
}

void MainWindow::relayoutMainWindow() {
    layoutControls(width(), height());
    update();
    if (hub_.book) hub_.book->update();
}

std::string MainWindow::pairAgainID() const { return ctx_.state.ui().state.pairAgainHostID; }

void MainWindow::followPairAgain() {
    const UIState s = ctx_.state.ui().state;
    if (s.pairAgainSeq == pairAgainSeen_ && s.pairAgainHostID == pairAgainShown_) return;
    const bool refusedAgain = s.pairAgainSeq != pairAgainSeen_;
    pairAgainSeen_ = s.pairAgainSeq;
    pairAgainShown_ = s.pairAgainHostID;
    if (refusedAgain && !s.pairAgainHostID.empty()) {
        // The bar names that host, whichever way the attempt began (a card, a reconnection).
        auto named = trustedHostFor(ctx_.store, addressText());
        if (!named || named->ID != s.pairAgainHostID) {
            // Not the user typing: the notice that says why stays.
            const QSignalBlocker quiet(address_);
            address_->setText(qstr(s.pairAgainHostID));
        }
        addressChanged();
        password_->setFocus();
        return;
    }
    addressChanged();
}

void MainWindow::addressChanged() {
    if (addressNeedsPassword(ctx_.store, addressText(), pairAgainID()) == layout_.passwordShown) {
        update();
        return;
    }
    relayoutMainWindow();
}

void MainWindow::resizeEvent(QResizeEvent*) {
    layoutControls(width(), height());
    update();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The native window handle may not exist before the first show, and later shows must not
    // connect a second time.
    if (watchingScreen_ || !windowHandle()) return;
    watchingScreen_ = true;
    // Moving to a monitor of another DPI, or the DPI itself changing, rescales everything.
    auto follow = [this](QScreen* screen) {
        // The old screen is dropped first, so its DPI changes no longer rescale a window that has
        // left it.
        disconnect(dpiWatch_);
        if (!screen) return;
        dpiWatch_ = connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { applyDpi(screenDpi(this)); });
        applyDpi(screenDpi(this));
    };
    connect(windowHandle(), &QWindow::screenChanged, this, follow);
    // screenChanged reports only later moves, so the present screen is taken up by hand.
    follow(windowHandle()->screen());
}

void MainWindow::applyDpi(int dpi) {
    // The raw value is brought to a usable one before comparing, so a signal that changes nothing
    // costs no layout.
    if (usableDpi(dpi) == ctx_.theme.dpi()) return;
    // The theme must change first: fonts, minimum size and all three windows' layouts are computed
    // from its scale.
    ctx_.theme.setDpi(dpi);
    for (FieldEdit* e : findChildren<FieldEdit*>()) e->refreshFont();
    applyMinimumSize();
    relayoutMainWindow();
    if (hub_.settings) hub_.settings->relayoutSettingsWindow();
    if (hub_.session) hub_.session->layoutSessionWindow();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawMainWindow(p);
}

void MainWindow::drawMainWindow(QPainter& p) {
    const Theme& t = ctx_.theme;
    const MainLayout& l = layout_;
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) return;
    fillRect(p, makeRect(0, 0, w, h), colorWindow);
    fillRect(p, l.sidebar, colorSidebar);
    fillRect(p, makeRect(l.sidebarRight - 1, 0, l.sidebarRight, h), colorBorder);

    const UIView ui = ctx_.state.ui();
    const config::AppConfig snap = ctx_.store ? ctx_.store->Snapshot() : config::AppConfig{};

    drawBrandIcon(p, l.brandIcon.left, l.brandIcon.top, rectWidth(l.brandIcon));
    const QString brand = QStringLiteral("Corvanel");
    const int brandRole = t.textWidth(brand, 6) > rectWidth(l.brandName) ? 7 : 6;
    drawText(p, t, brand, l.brandName, brandRole, colorText, fmtLineEllipsis);
    drawText(p, t, QStringLiteral("BRINDLE"), l.productCaption, 3, colorAccent, fmtLineEllipsis);
    drawText(p, t, QStringLiteral("THIS PC"), l.thisPcLabel, 3, colorTextSecondary, fmtLineEllipsis);

    roundRect(p, l.idBox, t.S(12), colorWindow, colorBorder);
    const Rect idText = makeRect(l.idBox.left + t.S(16), l.idBox.top, l.idBox.right - t.S(16), l.idBox.bottom);
    const QString id = qstr(snap.DeviceID);
    int idRole = 9;
    for (int role : {10, 11, 9}) {
        if (t.textWidth(id, role) <= rectWidth(idText)) {
            idRole = role;
            break;
        }
    }
    drawText(p, t, id, idText, idRole, colorText, fmtLineEllipsis);

    drawText(p, t, QStringLiteral("ONE-TIME PASSWORD"), l.passwordLabel, 3, colorTextSecondary, fmtLineEllipsis);
    roundRect(p, l.passwordBox, t.S(12), colorWindow, colorBorder);
    drawText(p, t, qstr(ui.state.pairCodeText),
             makeRect(l.passwordBox.left + t.S(16), l.passwordBox.top, l.passwordBox.right - t.S(16), l.passwordBox.bottom),
             12, colorAccent, fmtLine);
    if (!isEmpty(l.pairingHint))
        drawText(p, t, QString::fromUtf8(pairingHintText), l.pairingHint, 1, colorTextSecondary, textWordBreak);

    const Summary host = hostSummary(ui.state.host);
    drawDot(p, l.hostDotX, (l.hostStatus.top + l.hostStatus.bottom) / 2, t.S(4), host.color);
    drawText(p, t, qstr(host.text), makeRect(l.hostTextLeft, l.hostStatus.top, l.hostStatus.right, l.hostStatus.bottom), 1,
             colorText, fmtLineEllipsis);
    drawText(p, t, QString::fromUtf8(footerText), l.footer, 1, colorTextMuted, fmtLineEllipsis);

    drawText(p, t, QStringLiteral("Remote Address"), l.remoteHeading, 5, colorText, fmtLineEllipsis);
    fieldBox(p, t, l.addressBox, focusedField_ == idAddressEdit);
    if (l.passwordShown) {
        fieldBox(p, t, l.passwordFieldBox, focusedField_ == idPasswordEdit);
        drawText(p, t, QString::fromUtf8(passwordRowHint),
                 makeRect(l.passwordHint.left, l.passwordHint.top + t.S(4), l.passwordHint.right,
                          l.passwordHint.bottom - t.S(4)),
                 1, colorTextSecondary, textWordBreak);
    }

    const std::string target = ui.state.reconnectTargetID;
    const std::string reconnectName = target.empty() ? std::string() : trustedNameIn(snap.TrustedDevices, target);
    ClientView clientLine = clientView(ui.state);
    clientLine.elapsed = progress_->elapsed();
    const Summary client =
        clientSummary(clientLine, reconnectName, addressHint(ctx_.store, addressText(), ui.state.pairAgainHostID));
    drawText(p, t, qstr(client.text), ui.clientConnecting ? l.clientStatusBesideCancel : l.clientStatus, 1,
             client.color, fmtLineEllipsis);

    drawText(p, t, QStringLiteral("Address book"), l.bookHeading, 5, colorText, fmtLineEllipsis);
    if (!config::hostDevices(snap.TrustedDevices).empty())
        drawText(p, t, QStringLiteral("Click a PC to connect"), l.bookHeading, 1, colorTextSecondary, fmtLineRight);
}

bool MainWindow::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    // The client line says things in people's words; the engine's own text is behind it.
    const auto* help = static_cast<QHelpEvent*>(e);
    const Rect& r = layout_.clientStatus;
    const QPoint pos = help->pos();
    std::string detail;
    if (pos.x() >= r.left && pos.x() < r.right && pos.y() >= r.top && pos.y() < r.bottom) {
        const UIView ui = ctx_.state.ui();
        detail = clientDetail(clientView(ui.state), "", "");
    }
    if (detail.empty()) {
        QToolTip::hideText();
        e->ignore();
    } else {
        QToolTip::showText(help->globalPos(), qstr(detail), this);
    }
    return true;
}

void MainWindow::connectFromAddressBar() {
    // Enter in an edit, like the disabled button, starts nothing while an attempt runs.
    if (!hub_.connector || progress_->connecting()) return;
    switch (hub_.connector->connectFromAddressBar(addressText(), password_->text().toStdString())) {
        case Connector::Focus::address:
            address_->setFocus();
            break;
        case Connector::Focus::password:
            password_->setFocus();
            break;
        case Connector::Focus::none:
            break;
    }
    update();
}

void MainWindow::copyDeviceID() {
    if (!ctx_.store) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->setText(qstr(ctx_.store->Snapshot().DeviceID));
    copied_ = true;
    copy_->setText(QStringLiteral("Copied"));
    copiedTimer_.start();
}

void MainWindow::newPassword() {
    if (!ctx_.engine) return;
    // Only a failure is handled here. The password on screen is drawn from pairCodeText in the
    // shared state, not from this result.
    if (auto code = ctx_.engine->GeneratePairCode(); !code)
        ctx_.messageBox(this, qstr(code.error().message()), QStringLiteral("Password error"), BoxIcon::error,
                        BoxButtons::ok);
}

void MainWindow::updateControls() {
    followPairAgain();
    const UIView ui = ctx_.state.ui();
    if (hub_.settings) hub_.settings->updateListenButton(ctx_.engine && ctx_.engine->IsListening());
    if (hub_.tray) {
        const std::string id = ctx_.store ? ctx_.store->Snapshot().DeviceID : std::string();
        hub_.tray->updateTrayTip(trayTipText(id, hostStatusLine(ui.state.host), ui.state.activePeerName));
    }
    if (banner_->refresh()) layoutControls(width(), height());
    update();
    if (hub_.book) hub_.book->update();
    if (hub_.settings) hub_.settings->update();
    if (hub_.session) hub_.session->update();
    progress_->refresh();
}

void MainWindow::closeMainWindow() {
    // In kiosk mode closing only hides the window, and the engine and tray icon carry on.
    if (ctx_.mode.kioskMode) {
        hide();
        return;
    }
    // The engine may take a while to close, so further close requests in that time are ignored and
    // Close is started once.
    if (closing_) return;
    closing_ = true;
    // Everything visible goes first, so the program looks closed while the engine is still
    // finishing.
    if (hub_.tray) hub_.tray->removeTrayIcon();
    hide();
    if (hub_.session) hub_.session->hide();
    if (hub_.settings) hub_.settings->hide();
    if (!ctx_.engine) {
        QCoreApplication::quit();
        return;
    }
    // Closing may wait on sockets; the loop ends once it is done.
    ctx_.tasks.run([engine = ctx_.engine] { engine->Close(); }, this, [] { QCoreApplication::quit(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Qt must not close the window by itself; closeMainWindow decides between hiding and quitting.
    event->ignore();
    closeMainWindow();
}

}  // namespace brindle::app
