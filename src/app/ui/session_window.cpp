#include "app/ui/session_window.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/ui/address_book_view.h"
#include "app/ui/brand_icon.h"
#include "app/ui/clipboard_sync.h"
#include "app/ui/clipboard_toggle.h"
#include "app/ui/connection_panel_view.h"
#include "app/ui/connector.h"
#include "app/ui/link_overlay.h"
#include "app/ui/main_window.h"
#include "app/ui/monitor_picker_button.h"
#include "app/ui/paint.h"
#include "app/ui/remote_view.h"
#include "app/ui/send_files_button.h"
#include "app/ui/session_files.h"

namespace brindle::app {

namespace {
constexpr const char* untitled = "Remote session — Corvanel";

// The X11 display of the toolkit's own connection, or nothing (another platform plugin).
void* nativeDisplay() {
#if defined(Q_OS_LINUX)
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return x11->display();
#endif
    return nullptr;
}
}  // namespace

SessionBar::SessionBar(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx), tools_(ctx.theme, this) {
    setObjectName(QStringLiteral("sessionBar"));
    prepareHandPainted(this);
    fullScreen_ = new StyledButton(ctx.theme, idFullScreen, QStringLiteral("Full screen"),
                                   {ButtonStyle::secondary, colorSidebar, 2}, this);
    fullScreen_->setObjectName(QStringLiteral("fullScreenButton"));
    disconnect_ = new StyledButton(ctx.theme, idDisconnect, QStringLiteral("Disconnect"),
                                   {ButtonStyle::danger, colorSidebar, 2}, this);
    disconnect_->setObjectName(QStringLiteral("disconnectButton"));
    connection_ = new StyledButton(ctx.theme, idConnectionPanel, QStringLiteral("Connection"),
                                   {ButtonStyle::secondary, colorSidebar, 2}, this);
    connection_->setObjectName(QStringLiteral("connectionButton"));
    // The keyboard stays with the remote view.
    fullScreen_->setFocusPolicy(Qt::NoFocus);
    disconnect_->setFocusPolicy(Qt::NoFocus);
    connection_->setFocusPolicy(Qt::NoFocus);
    monitorPicker_ = new MonitorPickerButton(ctx, this);
    sendFiles_ = new SendFilesButton(ctx, this);
    clipboardToggle_ = new ClipboardToggle(ctx, this);
}

void SessionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = ctx_.theme;
    const int right = width(), bottom = height();
    fillRect(p, makeRect(0, 0, right, bottom), colorSidebar);
    fillRect(p, makeRect(0, bottom - 1, right, bottom), colorBorder);
    std::string name = ctx_.engine ? ctx_.engine->ActiveRemote().second : ctx_.state.ui().state.activePeerName;
    const QString shown = name.empty() ? QStringLiteral("Remote PC") : qstr(name);
    SessionBarText text = layoutSessionBarText(right, bottom, t.textWidth(shown, 2), t.scale());
    if (toolsLeft_ > 0) {
        const int limit = toolsLeft_ - t.S(14);
        text.name.right = std::min(text.name.right, limit);
        text.hint.right = std::min(text.hint.right, limit);
    }
    const bool troubled = ctx_.state.ui().state.link.trouble != LinkTrouble::none;
    drawDot(p, text.dotX, text.dotY, text.dotRadius, troubled ? colorOffline : colorOnline);
    drawText(p, t, shown, text.name, 2, colorText, fmtLineEllipsis);
    drawText(p, t, hint(), text.hint, 1, colorTextSecondary, fmtLineEllipsis);
}

QString SessionBar::hint() const {
    const std::string name = ctx_.engine ? ctx_.engine->ActiveRemote().second : ctx_.state.ui().state.activePeerName;
    return qstr(sessionHint(viewOnly_, name, inFullScreen_));
}

void SessionBar::setViewOnly(const ViewOnly& viewOnly) {
    tools_.showViewOnly(viewOnly);
    if (viewOnly == viewOnly_) return;
    viewOnly_ = viewOnly;
    update();
}

void SessionBar::setInFullScreen(bool on) {
    if (on == inFullScreen_) return;
    inFullScreen_ = on;
    update();
}

SessionWindow::SessionWindow(AppContext& ctx, UiHub& hub) : ctx_(ctx), hub_(hub) {
    hub_.session = this;
    setObjectName(QStringLiteral("sessionWindow"));
    setWindowTitle(QString::fromUtf8(untitled));
    setWindowIcon(brandIcon());
    prepareHandPainted(this);
    const SessionMinimum initial = sessionWindowInitialSize(ctx_.theme.scale());
    resize(initial.width, initial.height);
    const SessionMinimum min = sessionWindowMinimum(ctx_.theme.scale());
    setMinimumSize(min.width, min.height);
    view_ = new RemoteView(ctx_, this);
    overlay_ = new LinkOverlay(ctx_, this);
    panel_ = new ConnectionPanelView(ctx_, this);
    bar_ = new SessionBar(ctx_, this);
    files_ = std::make_unique<SessionFiles>(ctx_, this, [this] { layoutSessionWindow(); });
    setAcceptDrops(true);
    new ClipboardSync(ctx_, this);
    setFocusProxy(view_);
    view_->setHoverHook([this](int y) { fullscreenToolbarHover(y); });
    view_->setF11Hook([this] { toggleFullscreen(); });
    connect(bar_->fullScreenButton(), &QAbstractButton::clicked, this, [this] {
        toggleFullscreen();
        view_->setFocus();
    });
    connect(bar_->connectionButton(), &QAbstractButton::clicked, this, [this] {
        panel_->setOpen(!panel_->isOpen());
        view_->setFocus();
    });
    connect(bar_->disconnectButton(), &QAbstractButton::clicked, this, [this] {
        endByUser();
        view_->setFocus();
    });
    connect(overlay_->cancelButton(), &QAbstractButton::clicked, this, [this] {
        endByUser();
        hideSessionWindow();
    });
    connect(&ctx_.bridge, &EngineBridge::stateChanged, this, [this] {
        refreshLink();
        layoutSessionWindow();  // the monitor picker comes and goes with the host's monitors
    });
    SessionToolButtons& tools = bar_->tools();
    tools.onViewOnly = [this] {
        toggleViewOnly();
        view_->setFocus();
    };
    tools.onGrab = [this] {
        toggleSendShortcuts();
        view_->setFocus();
    };
    tools.onShortcut = [this](RemoteShortcut shortcut) {
        view_->sendKeys(shortcutKeys(shortcut));
        view_->setFocus();
    };
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { updateKeyboardGrab(); });
    // The menu's popup takes the keyboard for itself and lets go of it on closing, our grab
    // with it: taken again once the popup is gone.
    connect(tools.keysMenu(), &QMenu::aboutToHide, this, [this] {
        if (grab_) grab_->release();
        QTimer::singleShot(0, this, [this] { updateKeyboardGrab(); });
    });
    grab_ = platform::makeKeyboardGrab(nativeDisplay(), [this](const platform::GrabbedKey& key) {
        view_->grabbedKey(key.virtualKey, key.down);
    });
    hide();
}

void SessionWindow::setKeyboardGrab(std::unique_ptr<platform::KeyboardGrab> grab) {
    if (grab_) grab_->release();
    grab_ = std::move(grab);
    updateKeyboardGrab();
}

void SessionWindow::updateKeyboardGrab() {
    if (!grab_) return;
    using engine::ClientEventKind;
    const auto kind = ctx_.state.ui().state.clientKind;
    const bool inSession =
        kind == ClientEventKind::connected || kind == ClientEventKind::stalled || kind == ClientEventKind::resumed;
    // The window system's word: the widget's own flag lags behind a re-created full-screen frame.
    const bool active = windowHandle() && windowHandle()->isActive();
    const bool wanted = (fullScreen_ || sendShortcuts_) && inSession && isVisible() && active && !viewOnly_.on();
    if (wanted) {
        // Taken again each time: re-creating the full-screen frame drops a grab without a word.
        (void)grab_->take(static_cast<std::uintptr_t>(winId()));
    } else {
        grab_->release();
    }
}

void SessionWindow::toggleSendShortcuts() {
    sendShortcuts_ = !sendShortcuts_;
    bar_->tools().showGrab(sendShortcuts_);
    updateKeyboardGrab();
}

void SessionWindow::toggleViewOnly() {
    // Locked on while the host lets this PC view only.
    if (viewOnly_.byHost) return;
    ViewOnly next = viewOnly_;
    next.chosen = !next.chosen;
    // Remembered for this host; at worst the next session starts with input on.
    const std::string hostID = ctx_.engine ? ctx_.engine->ActiveRemote().first : std::string();
    if (ctx_.store && !hostID.empty()) (void)ctx_.store->SetHostViewOnly(hostID, next.chosen);
    applyViewOnly(next);
    if (hub_.book) hub_.book->update();
}

void SessionWindow::applyViewOnly(ViewOnly viewOnly) {
    viewOnly_ = viewOnly;
    view_->setViewOnly(viewOnly.on());
    bar_->setViewOnly(viewOnly);
    updateKeyboardGrab();
}

SessionWindow::~SessionWindow() {
    // The hub entry is cleared only while it still points here, so a window registered later keeps
    // its place.
    if (hub_.session == this) hub_.session = nullptr;
}

void SessionWindow::openSessionWindow() {
    const std::string name = ctx_.engine ? ctx_.engine->ActiveRemote().second : ctx_.state.ui().state.activePeerName;
    setWindowTitle(name.empty() ? QString::fromUtf8(untitled) : qstr(name) + QStringLiteral(" — Corvanel"));
    if (!placedOnce_) {
        placedOnce_ = true;
        placeSessionWindow();
    }
    // The user's choice for this host holds from the start; the host's word follows.
    ViewOnly viewOnly;
    const std::string hostID = ctx_.engine ? ctx_.engine->ActiveRemote().first : std::string();
    if (ctx_.store && !hostID.empty())
        if (auto record = ctx_.store->FindTrusted(hostID, config::DeviceRole::host)) viewOnly.chosen = record->ViewOnly;
    viewOnly.byHost = !ctx_.state.ui().state.hostLetsControl;
    applyViewOnly(viewOnly);
    layoutSessionWindow();
    show();
    raise();
    activateWindow();
    view_->setFocus();
    if (hub_.book) hub_.book->update();
    bar_->update();
    updateKeyboardGrab();
}

void SessionWindow::endByUser() {
    // Best effort: at worst the next start dials the host as before.
    if (ctx_.store) (void)ctx_.store->SetPinnedHostDisconnected(true);
    if (hub_.connector) hub_.connector->disconnectAsync();
}

void SessionWindow::sessionClosed() {
    if (grab_) grab_->release();
    const SessionLink link = ctx_.state.ui().state.link;
    if (link.trouble == LinkTrouble::reconnecting && isVisible()) {
        overlay_->showLink(link);
        bar_->update();
        return;
    }
    hideSessionWindow();
}

void SessionWindow::refreshLink() {
    const UIState ui = ctx_.state.ui().state;
    if (viewOnly_.byHost == ui.hostLetsControl) {
        ViewOnly next = viewOnly_;
        next.byHost = !ui.hostLetsControl;
        applyViewOnly(next);
    }
    updateKeyboardGrab();
    if (ui.link == overlay_->link()) return;
    const bool wasReconnecting = overlay_->link().trouble == LinkTrouble::reconnecting;
    overlay_->showLink(ui.link);
    bar_->update();
    // A reconnection that ended without its session (ended by the user, or a host that refused)
    // takes the window with it; a session that is back keeps it.
    if (wasReconnecting && ui.link.trouble == LinkTrouble::none && ui.clientKind != engine::ClientEventKind::connected)
        hideSessionWindow();
}

void SessionWindow::placeSessionWindow() {
    // The main window's screen is preferred, so the session opens on the monitor the user is
    // working at.
    const QWidget* anchor = hub_.main ? static_cast<const QWidget*>(hub_.main) : this;
    const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect work = screen->availableGeometry();
    // Edges are computed as left plus width because QRect::right() is one less: a work area from 0
    // with width 1920 must end at 1920, not 1919.
    const Rect placed = sessionInitialPlacement(makeRect(work.left(), work.top(), work.left() + work.width(),
                                                         work.top() + work.height()));
    setGeometry(placed.left, placed.top, rectWidth(placed), rectHeight(placed));
}

void SessionWindow::hideSessionWindow() {
    // Hidden first: leaving full screen on the way out must not show the window again.
    hide();
    panel_->setOpen(false);
    if (grab_) grab_->release();
    if (fullScreen_) {
        leaveFullScreen();
        layoutSessionWindow();
    }
    if (hub_.book) hub_.book->update();
}

void SessionWindow::layoutSessionWindow() {
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) return;
    const SessionLayout l = brindle::app::layoutSessionWindow(w, h, fullScreen_, toolbarRevealed_, ctx_.theme.scale());
    const auto place = [](QWidget* widget, const Rect& r) {
        widget->setGeometry(r.left, r.top, std::max(1, rectWidth(r)), std::max(1, rectHeight(r)));
    };
    place(bar_->disconnectButton(), l.disconnectButton);
    place(bar_->fullScreenButton(), l.fullScreenButton);
    place(bar_->connectionButton(), l.connectionButton);
    bar_->fullScreenButton()->setText(fullScreen_ ? QStringLiteral("Exit full screen") : QStringLiteral("Full screen"));
    // Right to left: "Connection", the tools, the monitor picker; the name and hint end before.
    int toolsLeft = bar_->tools().place(l.connectionButton.left - ctx_.theme.S(8));
    // Tools that come and go with the session, right to left: each left of the one before.
    const auto placeOptional = [&](StyledButton* tool, const Rect& r, bool (*shownNow)(StyledButton*)) {
        place(tool, r);
        const bool shown = shownNow(tool);
        if (shown != tool->isVisibleTo(bar_)) {
            tool->setVisible(shown);
            bar_->update();
        }
        if (shown) toolsLeft = tool->x();
    };
    const int gap = ctx_.theme.S(8);
    placeOptional(bar_->monitorPicker(), monitorPickerRect(l, toolsLeft - gap, ctx_.theme.scale()),
                  [](StyledButton* b) { return static_cast<MonitorPickerButton*>(b)->refresh(); });
    placeOptional(bar_->clipboardToggle(), clipboardToggleRect(l, toolsLeft - gap, ctx_.theme.scale()),
                  [](StyledButton* b) { return static_cast<ClipboardToggle*>(b)->refresh(); });
    // "Send files…" is the leftmost tool.
    SendFilesButton* send = bar_->sendFilesButton();
    const int sendRight = toolsLeft - ctx_.theme.S(8);
    const int sendLeft = sendRight - send->preferredWidth();
    // A window too narrow for it keeps the name readable; dropping files still works.
    const bool sendShown = send->refresh() && sendLeft >= ctx_.theme.S(180);
    if (sendShown) {
        place(send, makeRect(sendLeft, l.fullScreenButton.top, sendRight, l.fullScreenButton.bottom));
        toolsLeft = sendLeft;
    }
    send->setVisible(sendShown);
    bar_->setToolsLeft(toolsLeft);
    bar_->setInFullScreen(fullScreen_);
    place(view_, l.view);
    place(overlay_, l.view);
    panel_->place(l.view);
    panel_->raise();
    files_->place(l.view);
    place(bar_, l.toolbar);
    if (l.toolbarVisible) {
        bar_->show();
        bar_->raise();  // over the view in full screen
    } else {
        bar_->hide();
    }
}

// Gives the full monitor, not the work area, and falls back to the primary screen and then to a
// fixed size, so the result is never empty for want of a screen.
QRect SessionWindow::monitorRect() const {
    if (const QScreen* screen = this->screen()) return screen->geometry();
    if (const QScreen* primary = QGuiApplication::primaryScreen()) return primary->geometry();
    return QRect(0, 0, 1920, 1080);
}

void SessionWindow::toggleFullscreen() {
    if (!fullScreen_) {
        savedGeometry_ = geometry();
        const QRect monitor = monitorRect();
        fullScreen_ = true;
        toolbarRevealed_ = false;
        // The whole monitor, taskbar included; not kept above other windows.
        setWindowFlag(Qt::FramelessWindowHint, true);
        setGeometry(monitor);
        showFullScreen();
    } else {
        leaveFullScreen();
        showNormal();
    }
    layoutSessionWindow();
    // Changing the frame re-creates the window, which loses activation: the keys the user
    // types next must still reach the remote PC.
    activateWindow();
    updateKeyboardGrab();
}

// Neither shows the window nor lays it out; that is left to the callers, since hideSessionWindow
// needs it to stay hidden.
void SessionWindow::leaveFullScreen() {
    fullScreen_ = false;
    toolbarRevealed_ = false;
    // While hidden this changes nothing on screen: the window comes back framed, where it was.
    setWindowFlag(Qt::FramelessWindowHint, false);
    // Only the full-screen bit is cleared; other state bits, such as maximized, stay as they are.
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    // With no valid saved geometry an empty rectangle is passed on, and sessionRestoreRect settles
    // what to use.
    const Rect saved = savedGeometry_.isValid()
                           ? makeRect(savedGeometry_.left(), savedGeometry_.top(),
                                      savedGeometry_.left() + savedGeometry_.width(),
                                      savedGeometry_.top() + savedGeometry_.height())
                           : Rect{};
    const Rect restore = sessionRestoreRect(saved);
    setGeometry(restore.left, restore.top, rectWidth(restore), rectHeight(restore));
}

void SessionWindow::fullscreenToolbarHover(int y) {
    if (!fullScreen_) return;
    // This runs on every pointer move over the view, so the layout is redone only when the bar has
    // to appear or go.
    switch (brindle::app::fullscreenToolbarHover(y, toolbarRevealed_, ctx_.theme.scale())) {
        case ToolbarChange::reveal:
            toolbarRevealed_ = true;
            layoutSessionWindow();
            break;
        case ToolbarChange::hide:
            toolbarRevealed_ = false;
            layoutSessionWindow();
            break;
        case ToolbarChange::none:
            break;
    }
}

void SessionWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    fillRect(p, makeRect(0, 0, width(), height()), colorDeep);
}

// Geometry set from code ends up here too, so the layout can run more than once during a
// full-screen switch and must give the same result each time.
void SessionWindow::resizeEvent(QResizeEvent*) { layoutSessionWindow(); }

void SessionWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // Typing in this window always means typing on the remote PC; leaving it lets go of
    // whatever is held there.
    if (isActiveWindow())
        view_->setFocus();
    else
        view_->releaseHeld();
    // Never a grab behind another window's back.
    updateKeyboardGrab();
}

void SessionWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (files_->accepts(event->mimeData())) event->acceptProposedAction();
}

void SessionWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (files_->accepts(event->mimeData())) event->acceptProposedAction();
}

void SessionWindow::dropEvent(QDropEvent* event) {
    if (files_->drop(event->mimeData())) event->acceptProposedAction();
    view_->setFocus();
}

void SessionWindow::closeEvent(QCloseEvent* event) {
    // The close box ends the session; the window itself stays for the next one.
    event->ignore();
    endByUser();
    hideSessionWindow();
}

}  // namespace brindle::app
