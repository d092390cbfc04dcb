#include "app/ui/settings_window.h"

#include <QCloseEvent>
#include <QPainter>

#include "app/state/settings_rules.h"
#include "app/state/summaries.h"
#include "app/ui/brand_icon.h"
#include "app/ui/listen_control.h"
#include "app/ui/main_window.h"
#include "app/ui/paint.h"
#include "platform/autostart.h"

namespace brindle::app {

SettingsWindow::SettingsWindow(AppContext& ctx, UiHub& hub, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ctx_(ctx), hub_(hub) {
    hub_.settings = this;
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings — Corvanel"));
    setWindowIcon(brandIcon());
    prepareHandPainted(this);
    const Theme& t = ctx_.theme;
    port_ = new FieldEdit(t, idPortEdit, 0, QStringLiteral("56321"), 0, portEditMaxLength, this);
    port_->setObjectName(QStringLiteral("portEdit"));
    listen_ = new StyledButton(t, idListen, QStringLiteral("Start listening"), {ButtonStyle::secondary, colorWindow, 2}, this);
    listen_->setObjectName(QStringLiteral("listenButton"));
    startListening_ = new StyledButton(t, idStartListening, QStringLiteral("Accept connections when the app opens"),
                                       {ButtonStyle::toggle, colorWindow, 0}, this);
    startListening_->setObjectName(QStringLiteral("startListeningToggle"));
    startWithSystem_ = new StyledButton(t, idStartWithSystem, QString::fromUtf8(platform::autoStartTexts().toggle),
                                        {ButtonStyle::toggle, colorWindow, 0}, this);
    startWithSystem_->setObjectName(QStringLiteral("startWithSystemToggle"));
    relay_ = new FieldEdit(t, idRelayEdit, 9, QString::fromUtf8(relayPlaceholder), 9, 512, this);
    relay_->setObjectName(QStringLiteral("relayEdit"));
    relay_->setMaskAfterHash(true);
    reveal_ = new StyledButton(t, 0, QStringLiteral("Show token"), {ButtonStyle::link, colorWindow, 2, Align::right},
                               this);
    reveal_->setObjectName(QStringLiteral("revealTokenLink"));
    ask_ = new StyledButton(t, 0, QStringLiteral("Ask before a trusted PC connects"),
                            {ButtonStyle::toggle, colorWindow, 0}, this);
    ask_->setObjectName(QStringLiteral("askToggle"));
    securePairing_ = new StyledButton(t, 0, QStringLiteral("Require secure pairing"),
                                      {ButtonStyle::toggle, colorWindow, 0}, this);
    securePairing_->setObjectName(QStringLiteral("securePairingToggle"));
    securePairing_->setToolTip(
        QStringLiteral("Pair new PCs only through the password exchange that cannot be tested offline; older "
                       "programs that cannot do it are refused"));
    shareClipboard_ = new StyledButton(t, 0, QStringLiteral("Share clipboard"), {ButtonStyle::toggle, colorWindow, 0},
                                       this);
    shareClipboard_->setObjectName(QStringLiteral("shareClipboardToggle"));
    shareClipboard_->setToolTip(QStringLiteral("Copy on one PC and paste on the other during a session"));
    trusted_ = new TrustedPcsView(ctx_, this);
    done_ = new StyledButton(t, idDone, QStringLiteral("Done"), {ButtonStyle::primary, colorWindow, 4}, this);
    done_->setObjectName(QStringLiteral("doneButton"));

    for (FieldEdit* edit : {port_, relay_}) {
        edit->setHooks({[this] { hideSettingsWindow(); },
                        [this, edit](bool focused) { setFocused(edit->id(), focused); },
                        [this] { update(); }});
    }
    connect(listen_, &QAbstractButton::clicked, this, [this] { onListenButton(); });
    connect(startListening_, &QAbstractButton::clicked, this, [this] { onStartListeningToggle(); });
    connect(startWithSystem_, &QAbstractButton::clicked, this, [this] { onStartWithSystemToggle(); });
    connect(done_, &QAbstractButton::clicked, this, [this] { hideSettingsWindow(); });
    connect(ask_, &QAbstractButton::clicked, this, [this] { onAskToggle(); });
    connect(securePairing_, &QAbstractButton::clicked, this, [this] {
        if (ctx_.store) flipStoredToggle(securePairing_, &config::ConfigStore::SetRequireSecurePairing);
    });
    connect(shareClipboard_, &QAbstractButton::clicked, this, [this] {
        if (!ctx_.store) return;
        flipStoredToggle(shareClipboard_, &config::ConfigStore::SetShareClipboard);
        // The next sessions start so; a running one keeps its toolbar switch.
        if (ctx_.engine && !ctx_.engine->SessionHas(protocol::Feature::clipboard))
            ctx_.engine->SetClipboardSharing(shareClipboard_->toggleOn());
    });
    connect(reveal_, &QAbstractButton::clicked, this, [this] { onRevealLink(); });
    connect(&ctx_.bridge, &EngineBridge::trustedChanged, this, [this] { trusted_->refresh(); });
    connect(&ctx_.bridge, &EngineBridge::controlChanged, this, [this] { trusted_->refresh(); });
    setTabOrder(relay_, ask_);
    setTabOrder(ask_, securePairing_);
    setTabOrder(securePairing_, shareClipboard_);
    setTabOrder(shareClipboard_, done_);

    refreshFields();
    relayoutSettingsWindow();
    hide();
}

SettingsWindow::~SettingsWindow() {
    // Clears the entry only while it still names this window, so a successor registered meanwhile
    // stays reachable.
    if (hub_.settings == this) hub_.settings = nullptr;
}

// Gives null for an id that none of the four buttons has, so callers must check the result.
StyledButton* SettingsWindow::button(int id) const {
    for (StyledButton* b : {listen_, startListening_, startWithSystem_, done_})
        if (b->id() == id) return b;
    return nullptr;
}

void SettingsWindow::refreshFields() {
    if (!ctx_.store) return;
    const config::AppConfig snap = ctx_.store->Snapshot();
    port_->setText(QString::number(snap.ListenPort));
    relay_->setText(qstr(snap.RelayURL));
    relay_->setCursorPosition(0);  // the address's start, not its token, is what shows
    startListening_->setToggleOn(snap.StartListeningOnOpen);
    startWithSystem_->setToggleOn(snap.StartWithWindows);
    ask_->setToggleOn(snap.AskBeforeTrustedConnects);
    securePairing_->setToggleOn(snap.RequireSecurePairing);
    shareClipboard_->setToggleOn(snap.ShareClipboard);
    trusted_->refresh();
}

void SettingsWindow::relayoutSettingsWindow() {
    const Theme& t = ctx_.theme;
    layout_ = layoutSettingsWindow(t.scale());
    setFixedSize(layout_.clientWidth, layout_.clientHeight);
    const auto place = [](QWidget* widget, const Rect& r) {
        widget->setGeometry(r.left, r.top, std::max(1, rectWidth(r)), std::max(1, rectHeight(r)));
    };
    place(port_, placeEdit(layout_.portBox, t.lineHeight(0), t.S(settingsEditInset)));
    place(relay_, placeEdit(layout_.relayBox, t.lineHeight(9), t.S(settingsEditInset)));
    place(listen_, layout_.listenButton);
    place(startListening_, layout_.startListeningToggle);
    place(startWithSystem_, layout_.startWithSystemToggle);
    place(reveal_, layout_.revealLink);
    place(ask_, layout_.askToggle);
    place(securePairing_, layout_.securePairingToggle);
    place(shareClipboard_, layout_.shareClipboardToggle);
    place(trusted_, layout_.trustedList);
    place(done_, layout_.doneButton);
    trusted_->refresh();
    update();
}

// The order matters: the layout sets the window's size, and the centring below relies on width()
// and height().
void SettingsWindow::showSettingsWindow() {
    refreshFields();
    relayoutSettingsWindow();
    // Centred on the main window.
    if (hub_.main) {
        const QRect main = hub_.main->frameGeometry();
        // With the main window at left 100 and 800 wide, and this one 500 wide, the left edge is
        // 100 + 300 / 2 = 250. A wider dialog gives a negative offset and sticks out on both
        // sides.
        move(main.left() + (main.width() - width()) / 2, main.top() + (main.height() - height()) / 2);
    }
    if (hub_.main) hub_.main->updateControls();
    show();
    raise();
    activateWindow();
    // Focus goes to Done rather than to a field, so opening the window does not begin an edit.
    done_->setFocus();
}

// The port text is not saved here: it is used only when listening starts, and the next showing
// replaces it with the stored port.
void SettingsWindow::hideSettingsWindow() {
    if (!saveRelayOrWarn()) return;
    hide();
    if (hub_.main) hub_.main->update();
}

// Also true when there was nothing to save. On false the user has already seen the reason, so
// callers just return without a message of their own.
bool SettingsWindow::saveRelayOrWarn() {
    if (auto saved = saveRelayFromField(); !saved) {
        ctx_.messageBox(this, qstr(saved.error().message()), QStringLiteral("Invalid Internet relay"), BoxIcon::warning,
                        BoxButtons::ok);
        return false;
    }
    return true;
}

Status SettingsWindow::saveRelayFromField() {
    if (!ctx_.store) return ok();
    const std::string value = relayFieldValue(relay_->text().toStdString());
    // An unchanged address causes neither a write nor a restart of hosting, so merely closing the
    // window does not disturb listening.
    if (!relayFieldChanged(value, ctx_.store->Snapshot().RelayURL)) return ok();
    // The store comes first: if it refuses the address, the engine is left running as it was.
    if (auto stored = ctx_.store->SetRelayURL(value); !stored) return stored;
    // Hosting through the old address would go on until the next start otherwise.
    if (ctx_.engine && ctx_.engine->IsListening())
        ctx_.tasks.run([engine = ctx_.engine] { engine->RestartInternetHosting(); });
    return ok();
}

// Changes the label only. onListenButton asks the engine which way to go, so a stale label cannot
// reverse the action.
void SettingsWindow::updateListenButton(bool listening) {
    listen_->setText(listening ? QStringLiteral("Stop listening") : QStringLiteral("Start listening"));
}

// Stopping skips the relay and port fields, so bad text in them cannot prevent it. Starting saves
// the relay first, so that hosting begins with the address on screen.
void SettingsWindow::onListenButton() {
    if (ctx_.engine && ctx_.engine->IsListening()) {
        if (hub_.listen) hub_.listen->stopListeningAsync();
    } else if (saveRelayOrWarn()) {
        // An unreadable port gives nothing and leads to the message below; the start is then not
        // attempted.
        if (auto port = parsePortField(port_->text().toStdString())) {
            if (hub_.listen) hub_.listen->startListeningAsync(*port, this, QString::fromUtf8(firewallHint));
        } else {
            ctx_.messageBox(this, QString::fromUtf8(invalidPortText), QStringLiteral("Invalid port"), BoxIcon::warning,
                            BoxButtons::ok);
        }
    }
    if (hub_.main) hub_.main->updateControls();
}

void SettingsWindow::flipStoredToggle(StyledButton* toggle, Status (config::ConfigStore::*store)(bool)) {
    const bool next = !toggle->toggleOn();
    if (auto stored = ((*ctx_.store).*store)(next); !stored) {
        ctx_.messageBox(this, qstr(stored.error().message()), QStringLiteral("Settings error"), BoxIcon::error,
                        BoxButtons::ok);
        return;
    }
    toggle->setToggleOn(next);
}

void SettingsWindow::onStartListeningToggle() {
    if (!ctx_.store || !saveRelayOrWarn()) return;
    flipStoredToggle(startListening_, &config::ConfigStore::SetStartListening);
}

void SettingsWindow::onStartWithSystemToggle() {
    if (!ctx_.store || !saveRelayOrWarn() || !ctx_.setAutoStart) return;
    const bool next = !startWithSystem_->toggleOn();
    // The registration runs a child process; the toggle waits for it without freezing the window.
    startWithSystem_->setEnabled(false);
    auto result = std::make_shared<Status>(ok());
    ctx_.tasks.run([result, next, set = ctx_.setAutoStart] { *result = set(next); }, this, [this, result, next] {
        startWithSystem_->setEnabled(true);
        if (!*result) {
            ctx_.messageBox(this,
                            QString::fromUtf8(platform::autoStartTexts().failed) + QStringLiteral("\n\n") +
                                qstr(result->error().message()),
                            QStringLiteral("Startup setting"), BoxIcon::error, BoxButtons::ok);
            return;
        }
        (void)ctx_.store->SetStartWithWindows(next);
        startWithSystem_->setToggleOn(next);
        if (next) {
            (void)ctx_.store->SetStartListening(true);
            startListening_->setToggleOn(true);
        }
    });
}

void SettingsWindow::onAskToggle() {
    if (ctx_.store) flipStoredToggle(ask_, &config::ConfigStore::SetAskBeforeTrustedConnects);
}

void SettingsWindow::onRevealLink() {
    const bool reveal = relay_->masksAfterHash();
    relay_->setMaskAfterHash(!reveal);
    reveal_->setText(reveal ? QStringLiteral("Hide token") : QStringLiteral("Show token"));
}

// Holds the id of the focused field, or 0 for none. A loss counts only for the field still
// recorded: if the relay's gain arrives before the port's loss, the late loss does not erase the
// relay's frame.
void SettingsWindow::setFocused(int id, bool focused) {
    if (focused)
        focusedField_ = id;
    else if (focusedField_ == id)
        focusedField_ = 0;
    update();
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = ctx_.theme;
    fillRect(p, makeRect(0, 0, width(), height()), colorWindow);
    drawText(p, t, QStringLiteral("Settings"), layout_.title, 5, colorText, fmtLine);
    drawText(p, t, QStringLiteral("INCOMING CONNECTIONS"), layout_.incomingLabel, 3, colorTextSecondary, fmtLine);
    drawText(p, t, qstr(hostStatusLine(ctx_.state.ui().state.host)), layout_.hostStatus, 1, colorTextSecondary,
             textWordBreak | textEndEllipsis);
    fieldBox(p, t, layout_.portBox, focusedField_ == idPortEdit);
    drawText(p, t, QStringLiteral("INTERNET RELAY"), layout_.relayLabel, 3, colorTextSecondary, fmtLine);
    fieldBox(p, t, layout_.relayBox, focusedField_ == idRelayEdit);
    drawText(p, t, QStringLiteral("TRUSTED PCS"), layout_.trustedLabel, 3, colorTextSecondary, fmtLine);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Ignored so that Qt does not close the window itself; hideSettingsWindow decides, and keeps
    // it open when the relay cannot be saved.
    event->ignore();
    hideSettingsWindow();
}

}  // namespace brindle::app
