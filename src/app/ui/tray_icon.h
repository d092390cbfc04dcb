#pragma once
// The notification-area icon: its tooltip mirrors the main status, and any click on it brings
// the main window back. Absent without a system tray; it appears when a tray starts later.
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <string>

namespace brindle::app {

class TrayIcon : public QObject {
public:
    explicit TrayIcon(QWidget* mainWindow, QObject* parent = nullptr);

    // Does nothing when already added; without a tray now, waits for one to appear.
    void addTrayIcon();
    void updateTrayTip(const std::string& text);
    void removeTrayIcon();
    bool added() const { return added_; }
    QString tip() const { return tip_; }
    // A passing message by the icon (where the tray shows them); the last one is kept.
    void showNotice(const QString& text);
    QString lastNotice() const { return notice_; }

    // Restores and raises the main window.
    static void showMainWindow(QWidget* window);

private:
    void tryShow();

    QPointer<QWidget> main_;
    QSystemTrayIcon icon_;
    bool wanted_ = false;
    bool added_ = false;
    QString tip_;
    QString notice_;
};

}  // namespace brindle::app
