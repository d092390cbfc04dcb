#include "app/ui/connect_progress.h"

namespace brindle::app {

ConnectProgress::ConnectProgress(AppContext& ctx, QWidget* parent, StyledButton* connect, std::function<void()> repaint,
                                 std::function<void()> cancelled)
    : QObject(parent), ctx_(ctx), connect_(connect), repaint_(std::move(repaint)), cancelled_(std::move(cancelled)) {
    cancel_ = new StyledButton(ctx_.theme, idCancelConnect, QStringLiteral("Cancel"),
                               {ButtonStyle::secondary, colorWindow, 2}, parent);
    cancel_->setObjectName(QStringLiteral("cancelConnectButton"));
    cancel_->hide();
    QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] { cancel(); });
    tick_.setInterval(1000);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] {
        if (repaint_) repaint_();
    });
}

bool ConnectProgress::connecting() const { return ctx_.state.clientConnecting(); }

std::optional<std::chrono::seconds> ConnectProgress::elapsed() const {
    const UIView ui = ctx_.state.ui();
    if (!ui.clientConnecting || !ui.state.connectingSince) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *ui.state.connectingSince);
}

void ConnectProgress::refresh() {
    const bool running = connecting();
    connect_->setEnabled(!running);
    if (running == !cancel_->isHidden() && running == tick_.isActive()) return;
    const bool hadFocus = connect_->hasFocus() || cancel_->hasFocus();
    cancel_->setVisible(running);
    if (running) {
        tick_.start();
        // The keyboard stays where the user was: on the button that can act now.
        if (hadFocus) cancel_->setFocus();
    } else {
        tick_.stop();
        if (hadFocus) connect_->setFocus();
    }
}

void ConnectProgress::place(const Rect& r) {
    cancel_->setGeometry(r.left, r.top, std::max(1, rectWidth(r)), std::max(1, rectHeight(r)));
}

void ConnectProgress::cancel() {
    // Quick: it closes the attempt's socket and reports; nothing waits.
    if (ctx_.engine) ctx_.engine->CancelConnecting();
    if (cancelled_) cancelled_();
    refresh();
}

}  // namespace brindle::app
