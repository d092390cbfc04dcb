#include "app/ui/tray_icon.h"

#include <QWidget>

#include "app/state/tray_tip.h"
#include "app/ui/brand_icon.h"
#include "app/ui/paint.h"

namespace brindle::app {

TrayIcon::TrayIcon(QWidget* mainWindow, QObject* parent) : QObject(parent), main_(mainWindow) {
    icon_.setIcon(brandIcon());
    tip_ = QString::fromUtf8(productTitle);
    icon_.setToolTip(tip_);
    // No menu: every click, double click and context click brings the window back.
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
        showMainWindow(main_);
    });
}

void TrayIcon::addTrayIcon() {
    if (!main_ || wanted_) return;
    wanted_ = true;
    tryShow();
}

void TrayIcon::tryShow() {
    // Shown even while no tray exists: Qt docks the icon as soon as a tray appears, and again
    // after the tray restarts, so an unattended PC never loses its way back to the window.
    icon_.show();
    added_ = QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::updateTrayTip(const std::string& text) {
    tip_ = qstr(fitTrayTip(text));
    if (wanted_) icon_.setToolTip(tip_);
}

void TrayIcon::showNotice(const QString& text) {
    notice_ = text;
    if (wanted_ && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages())
        icon_.showMessage(QString::fromUtf8(productTitle), text, QSystemTrayIcon::Information);
}

void TrayIcon::removeTrayIcon() {
    if (!wanted_) return;
    icon_.hide();
    wanted_ = false;
    added_ = false;
}

void TrayIcon::showMainWindow(QWidget* window) {
    if (!window) return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace brindle::app
