#include "app/ui/remote_view.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "app/ui/controls.h"
#include "app/ui/key_codes.h"
#include "platform/keyboard.h"
#include "app/ui/paint.h"
#include "core/stream/aspect_fit.h"

namespace brindle::app {

using protocol::InputEvent;
using protocol::InputKind;

RemoteView::RemoteView(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx), mover_(ctx.inputQueue) {
    setObjectName(QStringLiteral("remoteView"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    prepareHandPainted(this);
    connect(&ctx_.bridge, &EngineBridge::paintRequested, this, &RemoteView::paintNow);
}

// A request still on its way when the view goes is no one's to answer.
RemoteView::~RemoteView() { ctx_.bridge.painted(); }

void RemoteView::paintNow() {
    // Paint at once, as the latest frame is what must show; an occluded view paints nothing
    // and frees the request itself.
    if (isVisible()) repaint();
    else ctx_.bridge.painted();
}

void RemoteView::resizeEvent(QResizeEvent*) { update(); }

void RemoteView::paintEvent(QPaintEvent*) {
    const std::uint64_t seq = ctx_.state.frameSeq();
    QPainter p(this);
    const Rect client = makeRect(0, 0, width(), height());
    const FrameView fv = ctx_.state.frame();
    const auto& frame = fv.latestFrame;
    ImageRect drawn;
    if (frame && !frame->BGRA.empty() && frame->Width > 0 && frame->Height > 0) {
        const Rect fit = stream::aspectFit(client, frame->Width, frame->Height);
        fillRect(p, makeRect(client.left, client.top, client.right, fit.top), colorDeep);
        fillRect(p, makeRect(client.left, fit.bottom, client.right, client.bottom), colorDeep);
        fillRect(p, makeRect(client.left, fit.top, fit.left, fit.bottom), colorDeep);
        fillRect(p, makeRect(fit.right, fit.top, client.right, fit.bottom), colorDeep);
        // Little-endian BGRA is Qt's 32-bit RGB; wrapped, not copied: frames never change.
        const QImage image(frame->BGRA.data(), frame->Width, frame->Height, frame->Width * 4, QImage::Format_RGB32);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(qrect(fit), image);
        drawn = ImageRect{fit.left, fit.top, fit.right, fit.bottom};
        cursor_.follow(*this, fv.cursor, fit, frame->Width, frame->Height);
        cursor_.paint(p);
    } else {
        cursor_.follow(*this, {}, client, 0, 0);
        fillRect(p, client, colorDeep);
        drawText(p, ctx_.theme, QStringLiteral("Waiting for the remote screen…"), client, 5, colorTextSecondary,
                 fmtCentered | textEndEllipsis);
    }
    p.end();
    ctx_.state.setViewImageRect(drawn);
    ctx_.bridge.painted();
    // A frame that arrived while painting still needs its own paint.
    if (ctx_.state.frameSeq() != seq) ctx_.bridge.schedulePaint();
}

void RemoteView::queueInputEvent(const InputEvent& event) {
    // While the host does not answer (or the session is being got back) input is dropped, not
    // kept to land all at once later; what stays held is released when the view lets go.
    if (ctx_.state.ui().state.link.trouble != LinkTrouble::none) return;
    if (viewOnly_) return;
    held_.sent(event);
    ctx_.inputQueue.push(event);
}

std::optional<std::pair<std::int64_t, std::int64_t>> RemoteView::queueMouseMove(int x, int y, bool force) {
    const FrameView fv = ctx_.state.frame();
    const ImageRect& r = fv.viewImageRect;
    const bool hasPicture = fv.latestFrame && !fv.latestFrame->BGRA.empty();
    return mover_.queueMouseMove(x, y, force, hasPicture, Rect{r.left, r.top, r.right, r.bottom});
}

bool RemoteView::event(QEvent* event) {
    // Tab, Alt and the rest belong to the remote PC; no local shortcut may take them first.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

namespace {

LocalKey localKey(const QKeyEvent& event) {
    LocalKey k;
    k.vk = virtualKeyFor(event);
    k.physical = platform::physicalKeyFor(event.nativeScanCode());
    k.text = event.text().toStdString();
    const Qt::KeyboardModifiers mods = event.modifiers();
    // Windows reports AltGr as Ctrl+Alt: with a character typed, that is AltGr, not a shortcut.
    const bool altGr = (mods & Qt::ControlModifier) && (mods & Qt::AltModifier) && !(mods & Qt::MetaModifier) &&
                       printable(k.text);
    k.shortcut = (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !altGr;
    const int key = event.key();
    k.composes = (key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay) || key == Qt::Key_AltGr ||
                 key == Qt::Key_Multi_key;
    return k;
}

}  // namespace

bool RemoteView::textOn() const { return ctx_.engine != nullptr && ctx_.engine->SessionHas(protocol::Feature::text); }

void RemoteView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const LocalKey key = localKey(*event);
    if (key.vk == vkF11 || event->key() == Qt::Key_F11) {
        // Held F11 would toggle over and over.
        if (!event->isAutoRepeat() && f11Hook_) f11Hook_();
        return;
    }
    for (const InputEvent& e : router_.press(key, textOn())) queueInputEvent(e);
}

void RemoteView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // A held key repeats as presses only, as the remote desktop expects.
    if (event->isAutoRepeat()) return;
    const LocalKey key = localKey(*event);
    if (key.vk == vkF11 || event->key() == Qt::Key_F11) return;
    for (const InputEvent& e : router_.release(key, textOn())) queueInputEvent(e);
}

void RemoteView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (hoverHook_) hoverHook_(pos.y());
    // The pointer is the controller's again: the host's drawn one goes.
    if (cursor_.localMouseMoved()) update();
    (void)queueMouseMove(pos.x(), pos.y(), false);
}

namespace {
std::int64_t buttonNumber(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return 1;
        case Qt::RightButton: return 2;
        case Qt::MiddleButton: return 3;
        default: return 0;
    }
}
}  // namespace

void RemoteView::sendButton(QMouseEvent* event, bool down) {
    const std::int64_t button = buttonNumber(event->button());
    if (button == 0) return;
    const QPoint pos = event->position().toPoint();
    InputEvent e;
    e.Kind = InputKind::button;
    e.Button = button;
    e.Down = down;
    if (auto at = queueMouseMove(pos.x(), pos.y(), true)) {
        e.X = at->first;
        e.Y = at->second;
    }
    queueInputEvent(e);
}

void RemoteView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // Qt keeps the mouse with this view until the last button is released.
    sendButton(event, true);
}

void RemoteView::mouseReleaseEvent(QMouseEvent* event) { sendButton(event, false); }

void RemoteView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click; every button sends it as a press, so each release
    // the remote PC gets has its press.
    setFocus(Qt::MouseFocusReason);
    sendButton(event, true);
}

void RemoteView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    InputEvent e;
    e.Kind = InputKind::wheel;
    e.Delta = delta;
    queueInputEvent(e);
}

void RemoteView::releaseHeld() {
    for (const InputEvent& e : held_.releaseAll()) ctx_.inputQueue.push(e);
    router_.forget();
}

void RemoteView::setViewOnly(bool on) {
    if (on == viewOnly_) return;
    // Released while they can still go: nothing stays down over there.
    if (on) releaseHeld();
    viewOnly_ = on;
}

void RemoteView::sendKeys(const std::vector<InputEvent>& events) {
    for (const InputEvent& e : events) queueInputEvent(e);
}

void RemoteView::grabbedKey(std::uint16_t vk, bool down) {
    if (vk == vkF11) {
        if (down && !grabbedF11Down_ && f11Hook_) f11Hook_();
        grabbedF11Down_ = down;
        return;
    }
    if (vk == 0) return;
    // The hook took the key before any text was made of it: it goes as the key itself.
    InputEvent e;
    e.Kind = InputKind::key;
    e.Key = vk;
    e.Down = down;
    queueInputEvent(e);
}

void RemoteView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    releaseHeld();
}

void RemoteView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    releaseHeld();
}

void RemoteView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) releaseHeld();
}

}  // namespace brindle::app
