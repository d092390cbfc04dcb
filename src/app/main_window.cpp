#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace brindle::app {

MainWindow::MainWindow(bool kioskMode, AppState* state, QWidget* parent)
    : QWidget(parent), kioskMode_(kioskMode), state_(state) {
    setWindowTitle(QStringLiteral("Corvanel Brindle " BRINDLE_VERSION));
    if (state_) {
        state_->attachWindow([this](std::uint32_t message) {
            // postEvent is safe from any thread; the event is freed by Qt after delivery.
            QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(message)));
        });
    }
}

MainWindow::~MainWindow() {
    // First, so no engine thread posts to a half-destroyed window.
    if (state_) state_->detachWindow();
}

void MainWindow::setMessageHandler(std::function<void(std::uint32_t)> handler) {
    handler_ = std::move(handler);
}

bool MainWindow::createNativeWindow() {
    winId();
    return windowHandle() != nullptr && windowHandle()->handle() != nullptr;
}

void MainWindow::customEvent(QEvent* event) {
    const auto type = static_cast<std::uint32_t>(event->type());
    if (type >= msgRefreshUI && type <= msgListenFailed) {
        if (handler_) handler_(type);
        return;
    }
    QWidget::customEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // An unattended PC must stay reachable: closing only hides the window.
    if (kioskMode_) {
        event->ignore();
        hide();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace brindle::app
